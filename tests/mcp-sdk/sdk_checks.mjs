// The MCP endpoint driven by an official MCP SDK client over its Streamable HTTP transport, with
// an access token from the OAuth flow: initialize (the revision the client asks for is the one
// answered), the tool list, tool calls, the resource list and a resource read, and the end of
// the session. The entry scripts choose the SDK release.
import assert from 'node:assert/strict';
import { accessToken } from '../oauth/access_token.mjs';

// `sdk`: the release's Client and StreamableHTTPClientTransport; `revision`: the protocol
// revision that release asks for.
export async function runSdkChecks({ Client, StreamableHTTPClientTransport }, revision) {
  const [base, dataDir, deviceId, identityId] = process.argv.slice(2);
  let passed = 0;

  async function step(name, f) {
    try {
      const r = await f();
      console.log(`ok - ${name}`);
      passed += 1;
      return r;
    } catch (e) {
      console.log(`not ok - ${name}: ${e?.stack ?? e}`);
      process.exit(1);
    }
  }

  const token = await step('access token through the OAuth flow', async () => {
    const t = await accessToken({
      base, dataDir, deviceId, identityId, scope: 'notes:read boards:read link:manage', clientName: 'mcp sdk check',
    });
    return t.access_token;
  });
  const auth = { Authorization: `Bearer ${token}` };

  const transport = new StreamableHTTPClientTransport(new URL(`${base}/mcp`), { requestInit: { headers: auth } });
  const client = new Client({ name: 'kuv sdk check', version: '1.0.0' });

  await step('initialize', async () => {
    await client.connect(transport);
    assert.ok(transport.sessionId, 'the server names the session');
    assert.equal(transport.protocolVersion, revision);
    assert.deepEqual(client.getServerVersion(), { name: 'kuv', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { resources: {}, tools: {} });
    assert.match(client.getInstructions(), /^kuv \u2014 personal end-to-end-encrypted notes\./);
  });

  await step('list tools', async () => {
    const { tools, nextCursor } = await client.listTools();
    assert.equal(nextCursor, undefined);
    assert.equal(tools.length, 17);
    assert.deepEqual([tools[0].name, tools[11].name, tools[16].name], ['kuv.search', 'kuv.get_dek', 'kuv.link_init']);
    const getNote = tools.find((t) => t.name === 'kuv.get_note');
    assert.equal(getNote.inputSchema.$schema, 'http://json-schema.org/draft-07/schema#');
    assert.deepEqual(getNote.inputSchema.required, ['id']);
  });

  const code = await step('call kuv.link_init, then kuv.link_status with its code', async () => {
    const init = await client.callTool({ name: 'kuv.link_init', arguments: {} });
    assert.equal(init.isError, false);
    const session = JSON.parse(init.content[0].text);
    assert.match(session.code, /^[0-9]{4}$/);
    const status = await client.callTool({ name: 'kuv.link_status', arguments: { code: session.code } });
    assert.equal(status.isError, false);
    assert.deepEqual(JSON.parse(status.content[0].text), { status: 'pending' });
    return session.code;
  });

  await step('a refused call: an error result, and a JSON-RPC error for bad arguments', async () => {
    const dek = await client.callTool({ name: 'kuv.get_dek', arguments: { note_id: '00000000-0000-4000-8000-000000000000' } });
    assert.equal(dek.isError, true);
    assert.equal(dek.content[0].text, 'DEK not found');
    await assert.rejects(client.callTool({ name: 'kuv.link_info', arguments: {} }),
      (e) => e.code === -32602 && /missing field `code`/.test(e.message));
    assert.ok(code);
  });

  await step('list resources, read one', async () => {
    const { resources } = await client.listResources();
    assert.deepEqual(resources.map((r) => r.uri), ['kuv://note/{id}', 'kuv://board/{id}', 'kuv://search?q={query}']);
    // The board the first start made, as the REST API lists it.
    const boards = await (await fetch(`${base}/boards`, { headers: auth })).json();
    const board = boards.find((b) => b.name === 'Notes');
    assert.ok(board, JSON.stringify(boards));
    const uri = `kuv://board/${board.id.toUpperCase()}`;
    const read = await client.readResource({ uri });
    assert.equal(read.contents.length, 1);
    assert.equal(read.contents[0].uri, uri);
    assert.equal(read.contents[0].mimeType, 'application/json');
    const shown = JSON.parse(read.contents[0].text);
    assert.deepEqual([shown.id, shown.name], [board.id, 'Notes']);
  });

  await step('end the session', async () => {
    const id = transport.sessionId;
    await transport.terminateSession();
    assert.equal(transport.sessionId, undefined);
    const after = await fetch(`${base}/mcp`, {
      method: 'POST',
      headers: { ...auth, 'content-type': 'application/json', accept: 'application/json, text/event-stream', 'mcp-session-id': id },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
    });
    assert.equal(after.status, 404);
    await client.close();
  });

  console.log(`${passed} passed, 0 failed`);
}
