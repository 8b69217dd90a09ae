// Reads a local page's module script so the page can run under node --test
// against a fake DOM. The page's logic lives in dist/*.mjs modules, which the
// tests import as they are; the page script imports them by absolute path
// ("/pim_logic.mjs"), as the program serves them.
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath, pathToFileURL } from "node:url";
import path from "node:path";

const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../dist");

// Every module under dist/, keyed by the path a page imports it by.
const distModules = new Map();
for (const file of readdirSync(distDir).filter((f) => f.endsWith(".mjs"))) {
  distModules.set("/" + file, await import(pathToFileURL(path.join(distDir, file)).href));
}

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

// The name under which a page script made by pageScript expects the modules.
export const IMPORTS = "__imports";

// The page's one inline module script, as the strict body of a function taking
// IMPORTS: each `import { a, b as c } from "/x.mjs";` becomes a binding of that
// dist/ module's exports. Any other import form is refused rather than guessed.
export function pageScript(page) {
  const html = readPage(page);
  const scripts = [...html.matchAll(/<script type="module">([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  if (scripts.length !== 1) throw new Error(`${page}: expected one inline module script, found ${scripts.length}`);
  const body = scripts[0].replace(
    /^import\s*\{([^}]*)\}\s*from\s*(["'])([^"']+)\2;?/gm,
    (_, names, quote, from) => {
      if (!distModules.has(from)) throw new Error(`${page}: imports ${from}, which is no module under dist/`);
      const bindings = names
        .split(",")
        .map((n) => n.trim())
        .filter(Boolean)
        .map((n) => n.replace(/\s+as\s+/, ": "));
      for (const b of bindings) {
        const name = b.split(":")[0];
        if (!(name in distModules.get(from))) throw new Error(`${page}: ${from} exports no ${name}`);
      }
      return `const { ${bindings.join(", ")} } = ${IMPORTS}[${JSON.stringify(from)}];`;
    }
  );
  const other = body.match(/^\s*import\b.*$/m);
  if (other) throw new Error(`${page}: unsupported import: ${other[0].trim()}`);
  return `"use strict";\n${body}`;
}

// The modules a page script imports from, for its IMPORTS parameter.
export function pageImports() {
  return Object.fromEntries(distModules);
}
