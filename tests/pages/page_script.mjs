// Loads the inline script of a local page so its logic can run under node --test.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");

const BEGIN = "// ===== begin pure logic";
const END = "// ===== end pure logic";

// The build fills build settings into marked places of a page when it compiles
// the page in; these tests stand in for the build with these values.
export const BUILD_SETTINGS = { ORVANE_TOKEN_PREFIX: "orv_", ORVANE_OPERATOR_HOST: "app.orvaneos.example" };

// A page's text as the program serves it, with the build settings filled in.
export function readPage(page) {
  return readFileSync(path.join(distDir, page), "utf8").replace(/@(ORVANE_[A-Z_]+)@/g, (mark, name) => {
    if (!Object.hasOwn(BUILD_SETTINGS, name)) throw new Error(`${page}: no build setting ${name}`);
    return BUILD_SETTINGS[name];
  });
}

export function pageScript(page) {
  const html = readPage(page);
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
