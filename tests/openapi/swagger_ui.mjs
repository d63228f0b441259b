// Opens the Swagger UI page of a running server in headless Chromium and checks that every
// documented operation renders and that no error is shown, also after every operation has
// been expanded (which makes Swagger UI resolve the references the operation uses).
//
//   node swagger_ui.mjs http://127.0.0.1:PORT
//
// Starts no server itself. Leaves a screenshot in test-artifacts/ at the top of the repository
// (or in $KUV_ARTIFACTS_DIR). Exits 0 only when the page is as expected.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

// Tag and operationId of every documented operation; Swagger UI gives each operation block the
// element id "operations-<tag>-<operationId>".
const OPERATIONS = [
  ["health", "health"],
  ["auth", "register"], ["auth", "register_identity"], ["auth", "register_device"],
  ["link", "init_link"], ["link", "get_link"], ["link", "confirm_link"], ["link", "link_status"],
  ["identity", "get_me"], ["identity", "update_me"], ["identity", "get_recent_contacts"],
  ["identity", "lookup_by_name"],
  ["boards", "list_boards"], ["boards", "create_board"], ["boards", "get_board"],
  ["boards", "patch_board"], ["boards", "delete_board"], ["boards", "reorder_board"],
  ["shares", "get_boards_shared_with_me"], ["shares", "list_board_shares"],
  ["shares", "share_board"], ["shares", "revoke_board_share"],
  ["notes", "list_notes"], ["notes", "create_note"], ["notes", "get_note"],
  ["notes", "patch_note"], ["notes", "delete_note"], ["notes", "get_blob"], ["notes", "put_blob"],
  ["shares", "get_shared_with_me"], ["shares", "list_shares"], ["shares", "share_note"],
  ["shares", "delete_share"],
  ["invites", "list_invites"], ["invites", "create_invite"], ["invites", "revoke_invite"],
  ["devices", "list_devices"], ["devices", "delete_device"], ["devices", "rename_device"],
  ["export", "export_data"],
  ["journal", "list_journal"],
];

const CHROMIUM = process.env.KUV_CHROMIUM ?? "/usr/bin/chromium";
const TIMEOUT_MS = 60_000;

const base = process.argv[2];
if (!base) {
  console.error("usage: node swagger_ui.mjs BASE_URL");
  process.exit(2);
}
const failures = [];
const artifacts =
  process.env.KUV_ARTIFACTS_DIR ?? fileURLToPath(new URL("../../test-artifacts/", import.meta.url));

async function main() {
  const profile = mkdtempSync(join(tmpdir(), "kuv-chromium-"));
  // A persistent context is how playwright takes a user data directory of our choosing.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(TIMEOUT_MS);
    page.on("pageerror", (e) => failures.push(`script error on the page: ${e.message}`));
    page.on("console", (m) => {
      if (m.type() === "error") failures.push(`console error: ${m.text()}`);
    });
    page.on("requestfailed", (r) => failures.push(`request failed: ${r.url()} (${r.failure()?.errorText})`));

    const response = await page.goto(new URL("/swagger-ui/", base).href, { waitUntil: "load" });
    if (!response || response.status() !== 200) {
      throw new Error(`GET /swagger-ui/ answered ${response ? response.status() : "nothing"}`);
    }
    await page.waitForSelector(".swagger-ui .information-container .title");
    await page.waitForSelector(".swagger-ui .opblock");

    const rendered = new Set(await page.$$eval(".opblock[id]", (els) => els.map((e) => e.id)));
    for (const [tag, id] of OPERATIONS) {
      if (!rendered.has(`operations-${tag}-${id}`)) failures.push(`operation ${id} (tag ${tag}) is not shown`);
    }
    if (rendered.size !== OPERATIONS.length) {
      failures.push(`${rendered.size} operations shown, expected ${OPERATIONS.length}`);
    }

    mkdirSync(artifacts, { recursive: true });
    const overview = join(artifacts, "swagger-ui.png");
    await page.screenshot({ path: overview, fullPage: true });

    // Expanding an operation makes Swagger UI resolve what it refers to; a reference that does
    // not resolve shows up as an error on the page.
    for (const summary of await page.$$(".opblock .opblock-summary-control")) await summary.click();
    await page.waitForFunction(
      (n) => document.querySelectorAll(".opblock.is-open .opblock-body").length >= n,
      rendered.size,
    );
    for (const models of await page.$$(".models-control")) await models.click();
    await page.waitForLoadState("networkidle");

    const errors = await page.$$eval(
      ".swagger-ui .errors-wrapper, .swagger-ui .loading-container .info",
      (els) => els.map((e) => e.innerText.trim()).filter((t) => t.length > 0),
    );
    for (const e of errors) failures.push(`error shown: ${e.replace(/\s+/g, " ").slice(0, 600)}`);
    const body = await page.innerText("body");
    if (/Failed to load API definition|Resolver error|Could not resolve reference/.test(body)) {
      failures.push("the page reports a loading or resolver error");
    }

    const expanded = join(artifacts, "swagger-ui-expanded.png");
    await page.screenshot({ path: expanded, fullPage: true });
    console.log(`screenshots: ${overview}, ${expanded}`);
    console.log(`${rendered.size} operations shown`);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
  if (failures.length > 0) {
    throw new Error(`${failures.length} problem(s) on the Swagger UI page`);
  }
  console.log("Swagger UI shows every operation without errors");
}

main().catch((e) => {
  for (const f of failures) console.error(f);
  console.error(e.message);
  process.exit(1);
});
