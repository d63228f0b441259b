// The MCP conformance suite in server mode against "/mcp" of a running kuv-server, through the
// token-adding proxy, for the scenarios that apply to a server with its own tools. Each scenario
// must end with exactly the failing checks listed for it below (none, unless this server is
// meant to answer otherwise; the README says why).
//
//   node run_conformance.mjs BASE_URL DATA_DIR DEVICE_ID IDENTITY_ID
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { accessToken } from '../oauth/access_token.mjs';
import { startProxy } from './proxy.mjs';

const [base, dataDir, deviceId, identityId] = process.argv.slice(2);

// Scenario → the ids of the checks expected to fail in it. These are every server scenario of
// the suite that applies to a server with its own tools (the README names the others and why).
const scenarios = {
  'server-initialize': [],
  ping: [],
  'tools-list': [],
  'resources-list': [],
  'prompts-list': [],
  'completion-complete': [],
  'server-sse-polling': [],
  'server-sse-multiple-streams': [],
  'dns-rebinding-protection': [],
};

const runner = path.join(path.dirname(createRequire(import.meta.url).resolve('@modelcontextprotocol/conformance/package.json')),
  'dist', 'index.js');
// The suite needs Node 22 or later; package.json brings it as a registry package, since Debian 12
// has none.
const node22 = path.join(path.dirname(new URL(import.meta.url).pathname), 'node_modules', '.bin', 'node');

// The runner in a child process of its own (the proxy lives in this one, so it must not block),
// stopped after 30 seconds at most; its output is kept for the report.
function runScenario(scenario, cwd) {
  return new Promise((resolve) => {
    const child = spawn(node22, [runner, 'server', '--url', `${proxy.url}/mcp`, '--scenario', scenario, '--output-dir', 'results'],
      { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
    child.on('close', () => { clearTimeout(timer); resolve({ stdout, stderr }); });
  });
}

const token = (await accessToken({ base, dataDir, deviceId, identityId, scope: 'mcp:*', clientName: 'mcp conformance' }))
  .access_token;
const proxy = await startProxy(base, token);
const work = mkdtempSync(path.join(tmpdir(), 'kuv-conformance-'));
let wrong = 0;
try {
  for (const [scenario, expectedFailures] of Object.entries(scenarios)) {
    const cwd = mkdtempSync(path.join(work, `${scenario}-`));
    const run = await runScenario(scenario, cwd);
    let checks;
    try {
      const results = path.join(cwd, 'results');
      const [dir] = readdirSync(results);
      checks = JSON.parse(readFileSync(path.join(results, dir, 'checks.json'), 'utf8'));
    } catch (e) {
      console.log(`not ok - ${scenario}: no results (${e.message})\n${run.stdout}${run.stderr}`);
      wrong += 1;
      continue;
    }
    const failed = checks.filter((c) => c.status === 'FAILURE');
    const failedIds = failed.map((c) => c.id).sort();
    const passedCount = checks.filter((c) => c.status === 'SUCCESS').length;
    if (JSON.stringify(failedIds) === JSON.stringify([...expectedFailures].sort()) && passedCount + failed.length > 0) {
      const note = failed.length ? `, expected failures: ${failedIds.join(', ')}` : '';
      console.log(`ok - ${scenario}: ${passedCount} passed${note}`);
    } else {
      wrong += 1;
      console.log(`not ok - ${scenario}: failing checks ${JSON.stringify(failedIds)}, expected ${JSON.stringify(expectedFailures)}`);
      for (const c of failed) console.log(`  ${c.id}: ${c.errorMessage ?? ''}`);
    }
  }
} finally {
  await proxy.close();
  rmSync(work, { recursive: true, force: true });
}
console.log(wrong ? `${wrong} scenario(s) not as expected` : 'every scenario as expected');
process.exit(wrong ? 1 : 0);
