// Validates an OpenAPI document with @apidevtools/swagger-parser: the OpenAPI 3.0 JSON schema,
// the OpenAPI rules the parser checks beyond it, and that every $ref resolves.
//
//   node validate.mjs [document.json]     (reads standard input without an argument)
//
// Exits 0 only when the document is valid; prints every failure otherwise.
import { readFileSync } from "node:fs";
import SwaggerParser from "@apidevtools/swagger-parser";

function readInput() {
  const file = process.argv[2];
  return file && file !== "-" ? readFileSync(file, "utf8") : readFileSync(0, "utf8");
}

async function main() {
  const text = readInput();
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    throw new Error(`not JSON: ${e.message}`);
  }
  if (typeof doc.openapi !== "string" || !doc.openapi.startsWith("3.0.")) {
    throw new Error(`expected an OpenAPI 3.0 document, found openapi=${JSON.stringify(doc.openapi)}`);
  }
  // The parser dereferences in place; the counts below are taken from the text as given.
  await SwaggerParser.validate(structuredClone(doc), {
    resolve: { external: false },
    validate: { schema: true, spec: true },
  });
  const operations = Object.values(doc.paths ?? {}).reduce((n, item) => n + Object.keys(item).length, 0);
  const schemas = Object.keys(doc.components?.schemas ?? {}).length;
  console.log(
    `valid OpenAPI ${doc.openapi} document: ${Object.keys(doc.paths ?? {}).length} paths, ` +
      `${operations} operations, ${schemas} schemas`,
  );
}

main().catch((e) => {
  console.error(`invalid OpenAPI document: ${e.message}`);
  for (const detail of e.details ?? []) console.error(`  ${JSON.stringify(detail)}`);
  process.exit(1);
});
