// The failure answers of the running server, recorded and validated against its own OpenAPI
// document: each answer's status must be one its operation documents, its content type one of that
// response's, its JSON body valid against the response's schema (ajv) and its headers against
// theirs. Recorded: 401; 403 for an access token's scopes, and a 403 of an operation's own; 400,
// 404 and 500 of an operation's own; 500 for answers larger than a small answer_share; 429 from a
// small KUV_LIMITS; 503 from a database held locked by another process. The 507 of a full disk
// needs a small file system of its own (the end-to-end suite DiskFull mounts one and checks these
// bytes): its recorded answer is validated here.
//
//   node failure_answers.mjs BASE_URL DATA_DIR
// with the server started with --open-registration and
// KUV_LIMITS=open_register_per_address=2,link_start_per_address=1,answer_share=1048576.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import Ajv from 'ajv';
import { approve, discover, exchange, login, oauth, register } from '../oauth/access_token.mjs';

const [base, dataDir] = process.argv.slice(2);
let failed = 0;

async function step(name, f) {
  try {
    await f();
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}: ${e?.stack ?? e}`);
  }
}

const doc = await (await fetch(`${base}/api-docs/openapi.json`)).json();

// The component schemas under one id, so that every "#/components/schemas/..." resolves.
const ajv = new Ajv({
  strict: false,
  allErrors: true,
  formats: {
    uuid: /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i,
    int32: true, int64: true, binary: true,
  },
});
// OpenAPI 3.0 schemas as ajv reads them: references under that id, and "nullable" only beside a
// "type" (without one, any value is allowed already, null among them).
const anchored = (schema) =>
  JSON.parse(JSON.stringify(schema).replaceAll('"#/components/', '"kuv#/components/'), (key, value) => {
    if (value && typeof value === 'object' && 'nullable' in value && !('type' in value)) {
      const { nullable, ...rest } = value;
      return rest;
    }
    return value;
  });
ajv.addSchema({ $id: 'kuv', components: anchored({ schemas: doc.components.schemas }) });

// A "$ref" of the document followed to what it names.
function follow(value) {
  while (value?.$ref) {
    const path = value.$ref.replace(/^#\//, '').split('/');
    value = path.reduce((at, key) => at?.[key], doc);
    assert.ok(value, `unresolved reference`);
  }
  return value;
}

// What is wrong with an answer of `method path`: an empty list when the document describes it.
function problems(method, path, answer) {
  const operation = doc.paths[path]?.[method];
  if (!operation) return [`the document has no operation ${method} ${path}`];
  const response = follow(operation.responses[String(answer.status)]);
  if (!response) return [`status ${answer.status} is not documented for ${method} ${path}`];
  const found = [];
  const type = (answer.headers['content-type'] ?? '').split(';')[0].trim();
  if (!response.content) {
    if (answer.body.length > 0) found.push(`a ${type} body where no content is documented`);
  } else if (!response.content[type]) {
    found.push(`content type "${type}" is not documented (${Object.keys(response.content)})`);
  } else if (type === 'application/json' && response.content[type].schema) {
    const validate = ajv.compile(anchored(response.content[type].schema));
    if (!validate(JSON.parse(answer.body))) found.push(`body: ${ajv.errorsText(validate.errors)}`);
  }
  for (const [name, header] of Object.entries(response.headers ?? {})) {
    const described = follow(header);
    const value = answer.headers[name.toLowerCase()];
    if (value === undefined) {
      if (described.required) found.push(`header ${name} is missing`);
      continue;
    }
    const typed = described.schema?.type === 'integer' && /^\d+$/.test(value) ? Number(value) : value;
    const validate = ajv.compile(anchored(described.schema ?? {}));
    if (!validate(typed)) found.push(`header ${name}: ${ajv.errorsText(validate.errors)}`);
  }
  return found;
}

async function send(method, path, { token, json, headers = {} } = {}) {
  const h = { ...headers };
  if (token) h.authorization = `Bearer ${token}`;
  if (json !== undefined) h['content-type'] = 'application/json';
  const r = await fetch(`${base}${path}`, { method, headers: h, body: json === undefined ? undefined : JSON.stringify(json) });
  return { status: r.status, headers: Object.fromEntries(r.headers), body: await r.text() };
}

// An access token for the device token's identity with these scopes, through the server's flow.
async function accessToken(deviceToken, scope) {
  const as = await discover(base);
  const client = await register(as, scope, `failure answers ${scope}`);
  const cookie = (await login(base, deviceToken)).headers.get('set-cookie').split(';')[0];
  const verifier = oauth.generateRandomCodeVerifier();
  const state = oauth.generateRandomState();
  const { decision } = await approve(as, client, cookie, scope, verifier, state);
  const t = await exchange(as, client, new URL(decision.headers.get('location')), state, verifier);
  return t.access_token;
}

const sqlite = (sql) => {
  const r = spawnSync('sqlite3', [`${dataDir}/kuv.db`, sql], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
};

// Two accounts (the limit of this address), the second one's board being another identity's.
const me = JSON.parse((await send('POST', '/register', { json: {} })).body);
const other = JSON.parse((await send('POST', '/register', { json: {} })).body);
const writer = await accessToken(me.jwt, 'notes:read notes:write boards:read boards:write');
const narrow = await accessToken(me.jwt, 'notes:read');
const manager = await accessToken(me.jwt, 'identity:manage');
const myBoard = sqlite(`SELECT id FROM boards WHERE identity_id = '${me.identity_id}'`);
const theirBoard = sqlite(`SELECT id FROM boards WHERE identity_id = '${other.identity_id}'`);
const myNote = JSON.parse((await send('POST', '/notes', {
  token: writer, json: { note_type: 'text', board_id: myBoard, blob_key: randomUUID(), size: 0 },
})).body).id;

// A title of 1.2 MB, more than the 1 MiB that answer_share lets one caller hold: the note's own
// answer and every page that holds it can never fit.
const bigTitle = Buffer.alloc(1_200_000, 7).toString('base64');
const bigNote = JSON.parse((await send('POST', '/notes', {
  token: writer, json: { note_type: 'text', board_id: myBoard, blob_key: randomUUID(), size: 0 },
})).body).id;
assert.equal((await send('PATCH', `/notes/${bigNote}/title`, { token: writer, json: { title_b64: bigTitle } })).status, 204);
const tooLarge = 'larger than answer_share lets one caller hold';

// Each case: what is sent, the document's path, and the status and error code expected.
const cases = [
  { what: 'no bearer token', method: 'GET', path: '/boards', status: 401, code: 'unauthorized' },
  { what: "a token whose scopes miss the route's", method: 'GET', path: '/boards', token: narrow, status: 403, code: 'forbidden' },
  { what: 'the same on the identity routes', method: 'GET', path: '/identity/me', token: narrow, status: 403, code: 'forbidden' },
  { what: 'the same where the token is optional', method: 'POST', path: '/link/init', token: narrow, status: 403, code: 'forbidden' },
  { what: "another identity's board", method: 'GET', path: '/boards/{id}', target: `/boards/${theirBoard}`, token: writer, status: 403, code: 'forbidden' },
  { what: "a change to another identity's board", method: 'PATCH', path: '/boards/{id}', target: `/boards/${theirBoard}`, token: writer, json: { name: 'x' }, status: 403, code: 'forbidden' },
  { what: 'a note that is not there', method: 'GET', path: '/notes/{id}', target: `/notes/${randomUUID()}`, token: writer, status: 404, code: 'not_found' },
  { what: 'a share with an identity that is not there', method: 'POST', path: '/notes/{id}/shares', target: `/notes/${myNote}/shares`, token: writer, json: { target: 'nobody-by-this-name' }, status: 400, code: 'bad_request' },
  { what: 'a device whose id names a device already', method: 'POST', path: '/auth/device', token: manager, json: { device_id: me.device_id, identity_id: me.identity_id, pub_key_x25519: '', pub_key_ed25519: '', name: 'again' }, status: 500, code: 'internal' },
  { what: 'a share of a note that is not there', method: 'POST', path: '/notes/{id}/shares', target: `/notes/${randomUUID()}/shares`, token: writer, json: { target: other.identity_id }, status: 404, code: 'not_found' },
  { what: 'a note larger than a share', method: 'GET', path: '/notes/{id}', target: `/notes/${bigNote}`, token: writer, status: 500, code: 'internal', message: `this answer is ${tooLarge}` },
  { what: 'a list with a note larger than a share', method: 'GET', path: '/notes', target: `/notes?board_id=${myBoard}`, token: writer, status: 500, code: 'internal', message: `a page of this list is ${tooLarge}` },
  { what: 'an export with a note larger than a share', method: 'GET', path: '/export', token: writer, status: 500, code: 'internal', message: `a page of this list is ${tooLarge}` },
  { what: 'a registration past the limit', method: 'POST', path: '/register', json: {}, status: 429, code: 'rate_limited', retryAfter: true },
  { what: 'a link session', method: 'POST', path: '/link/init', status: 201 },
  { what: 'a link session past the limit', method: 'POST', path: '/link/init', status: 429, code: 'rate_limited' },
];

for (const c of cases) {
  await step(`${c.what}: ${c.method} ${c.path} answers ${c.status} as documented`, async () => {
    const answer = await send(c.method, c.target ?? c.path, c);
    assert.equal(answer.status, c.status, answer.body);
    assert.deepEqual(problems(c.method.toLowerCase(), c.path, answer), []);
    if (c.code) assert.equal(JSON.parse(answer.body).code, c.code);
    if (c.message) assert.ok(JSON.parse(answer.body).message.includes(c.message), answer.body);
    if (c.status === 500) assert.equal(answer.headers['retry-after'], undefined);
    if (c.retryAfter) assert.match(answer.headers['retry-after'] ?? '', /^[1-9][0-9]*$/);
  });
}

// Writes sent while another process holds the database's write lock: their wait runs out (5 s).
await step('writes while the database is held elsewhere answer 503 with Retry-After as documented', async () => {
  const holder = spawn('sqlite3', [`${dataDir}/kuv.db`], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  const held = new Promise((resolve, reject) => {
    holder.stdout.on('data', (d) => { out += d; if (out.includes('held')) resolve(); });
    holder.on('exit', () => reject(new Error(`sqlite3 ended: ${out}`)));
  });
  holder.stdin.write(".timeout 20000\nBEGIN EXCLUSIVE;\nSELECT 'held';\n");
  await held;
  let answers;
  try {
    answers = await Promise.all([
      send('POST', '/boards', { token: writer, json: { name: 'held' } }),
      send('PATCH', `/boards/${myBoard}`, { token: writer, json: { name: 'held' } }),
    ]);
  } finally {
    holder.stdin.end('ROLLBACK;\n.quit\n');
  }
  for (const [answer, method, path] of [[answers[0], 'post', '/boards'], [answers[1], 'patch', '/boards/{id}']]) {
    assert.equal(answer.status, 503, answer.body);
    assert.equal(answer.headers['retry-after'], '2');
    assert.deepEqual(problems(method, path, answer), []);
  }
});

await step('the recorded 507 of a full disk is documented for the writes', async () => {
  const full = {
    status: 507,
    headers: { 'content-type': 'application/json' },
    body: '{"code":"internal","message":"insufficient storage: the disk is full","protocol_version":"1.0"}',
  };
  for (const [method, path] of [['post', '/boards'], ['put', '/notes/{id}/blob'], ['post', '/register']])
    assert.deepEqual(problems(method, path, full), [], `${method} ${path}`);
});

// The checks above would pass over a validator that finds nothing wrong.
await step('the validator refuses what the document does not say', async () => {
  const json = { 'content-type': 'application/json' };
  assert.match(problems('post', '/boards', { status: 500, headers: json, body: '{}' })[0], /not documented/);
  assert.match(problems('get', '/boards', { status: 401, headers: json, body: '{"code":"unauthorized"}' })[0], /message/);
  assert.match(problems('get', '/boards', { status: 401, headers: { 'content-type': 'text/html' }, body: 'x' })[0], /content type/);
  const busy = { status: 503, headers: { ...json, 'retry-after': '0' },
    body: '{"code":"internal","message":"m","protocol_version":"1.0"}' };
  assert.match(problems('post', '/boards', busy)[0], /Retry-After/);
});

console.log(failed ? `${failed} failed` : 'all passed');
process.exit(failed ? 1 : 0);
