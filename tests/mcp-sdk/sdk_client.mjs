// The checks of sdk_checks.mjs with the current SDK release.
//
//   node sdk_client.mjs BASE_URL DATA_DIR DEVICE_ID IDENTITY_ID
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { runSdkChecks } from './sdk_checks.mjs';

await runSdkChecks({ Client, StreamableHTTPClientTransport }, '2025-11-25');
