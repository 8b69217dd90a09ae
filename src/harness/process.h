// Child processes of the harness: ending a whole process tree.
#pragma once

namespace orv {

// Whether kill_process_tree reaps pid when pid is a child of this process.
// Leave it to the owner when another thread may be waiting on that child: a
// reap here would make the owner's wait fail.
enum class ReapChild { Yes, No };

// Ends pid and everything it started: SIGKILL to pid, to every descendant found
// through /proc parent links and to pid's process group. The tree is frozen
// (SIGSTOP) and collected whole before anything is killed, so nothing forks
// away in between. Returns once every process of the tree is dead; with
// ReapChild::Yes pid is reaped when it is our child (the others are not ours
// to reap). Any thread; blocks its caller.
void kill_process_tree(int pid, ReapChild reap = ReapChild::Yes);

}  // namespace orv
