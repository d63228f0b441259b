// The OAuth steps of a public client against a running kuv-server, driven by oauth4webapi:
// discovery, dynamic registration, login with a device token, consent approval and the code
// exchange with PKCE. flow.mjs checks each step; the other client checks (tests/mcp-sdk,
// tests/mcp-conformance) take an access token through `accessToken`.
import { createPrivateKey, sign } from 'node:crypto';
import { readFileSync } from 'node:fs';
import * as oauth from 'oauth4webapi';

export { oauth };
export const insecure = { [oauth.allowInsecureRequests]: true };
export const redirectUri = 'http://127.0.0.1:9/callback';

// A device token as a device holds it: EdDSA over {sub, identity_id, exp, iat} with the server key.
export function deviceToken(dataDir, deviceId, identityId) {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  const now = Math.floor(Date.now() / 1000);
  const input = `${b64({ typ: 'JWT', alg: 'EdDSA' })}.${b64({ sub: deviceId, identity_id: identityId, exp: now + 3600, iat: now })}`;
  // The key file is PKCS#8 v2 (with the public key), which Node's OpenSSL does not read: the
  // seed at bytes 16..48 is rewrapped as a v1 document.
  const pem = readFileSync(`${dataDir}/server_key.pem`, 'utf8');
  const der = Buffer.from(pem.replace(/-----[^-]+-----|\s/g, ''), 'base64');
  const v1 = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), der.subarray(16, 48)]);
  const key = createPrivateKey({ key: v1, format: 'der', type: 'pkcs8' });
  return `${input}.${sign(null, Buffer.from(input), key).toString('base64url')}`;
}

export async function discover(base) {
  const issuer = new URL(base);
  const r = await oauth.discoveryRequest(issuer, { algorithm: 'oauth2', ...insecure });
  return oauth.processDiscoveryResponse(issuer, r);
}

export async function register(as, scope, clientName = 'oauth4webapi check') {
  const r = await oauth.dynamicClientRegistrationRequest(
    as,
    { client_name: clientName, redirect_uris: [redirectUri], token_endpoint_auth_method: 'none', scope },
    insecure);
  return oauth.processDynamicClientRegistrationResponse(r);
}

// The login answer; its "set-cookie" carries the browser session.
export function login(base, token) {
  return fetch(`${base}/login`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ device_token: token }),
  });
}

// The consent page for the client, and the browser posting its form with "approve": the
// page's and the decision's answers. `redirect` is the registered redirect URI unless given.
export async function approve(as, client, cookie, scope, verifier, state, redirect = redirectUri) {
  const url = new URL(as.authorization_endpoint);
  url.searchParams.set('client_id', client.client_id);
  url.searchParams.set('redirect_uri', redirect);
  url.searchParams.set('response_type', 'code');
  url.searchParams.set('scope', scope);
  url.searchParams.set('state', state);
  url.searchParams.set('code_challenge', await oauth.calculatePKCECodeChallenge(verifier));
  url.searchParams.set('code_challenge_method', 'S256');
  const page = await fetch(url, { headers: { cookie } });
  const html = await page.text();
  // The browser posts the page's form: every hidden input plus the pressed button.
  const form = new URLSearchParams();
  for (const m of html.matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)">/g))
    form.append(m[1], m[2].replaceAll('&quot;', '"').replaceAll('&#x27;', "'").replaceAll('&lt;', '<')
      .replaceAll('&gt;', '>').replaceAll('&amp;', '&'));
  form.append('action', 'approve');
  const decision = await fetch(as.authorization_endpoint, {
    method: 'POST', redirect: 'manual',
    headers: { cookie, 'content-type': 'application/x-www-form-urlencoded' }, body: form,
  });
  return { page, decision };
}

export async function exchange(as, client, callback, state, verifier, redirect = redirectUri) {
  const params = oauth.validateAuthResponse(as, client, callback, state);
  const r = await oauth.authorizationCodeGrantRequest(as, client, oauth.None(), params, redirect, verifier, insecure);
  return oauth.processAuthorizationCodeResponse(as, client, r);
}

// The whole flow for the device: the token response (access_token, refresh_token, scope, ...).
export async function accessToken({ base, dataDir, deviceId, identityId, scope, clientName }) {
  const as = await discover(base);
  const client = await register(as, scope, clientName);
  const loggedIn = await login(base, deviceToken(dataDir, deviceId, identityId));
  if (loggedIn.status !== 200) throw new Error(`login answered ${loggedIn.status}`);
  const cookie = loggedIn.headers.get('set-cookie').split(';')[0];
  const verifier = oauth.generateRandomCodeVerifier();
  const state = oauth.generateRandomState();
  const { decision } = await approve(as, client, cookie, scope, verifier, state);
  if (decision.status !== 303) throw new Error(`consent decision answered ${decision.status}`);
  return exchange(as, client, new URL(decision.headers.get('location')), state, verifier);
}
