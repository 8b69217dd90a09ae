// Loads the inline script of a local page so its logic can run under node --test.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");

const BEGIN = "// ===== begin pure logic";
const END = "// ===== end pure logic";

export function pageScript(page) {
  const html = readFileSync(path.join(distDir, page), "utf8");
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  if (scripts.length !== 1) throw new Error(`${page}: expected one inline script, found ${scripts.length}`);
  return scripts[0];
}

// Evaluates only the DOM-free block and returns the named bindings from it.
export function loadPure(page, names) {
  const script = pageScript(page);
  const begin = script.indexOf(BEGIN);
  const end = script.indexOf(END);
  if (begin < 0 || end < begin) throw new Error(`${page}: pure logic markers missing`);
  const block = script.slice(begin, end);
  return new Function(`"use strict";\n${block}\nreturn { ${names.join(", ")} };`)();
}
