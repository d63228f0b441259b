// The bearer access token lives in sessionStorage only: it goes when the tab closes and is
// never written anywhere else (no localStorage, no cookie, no console).
const KEY = "kuv.access_token";

export function loadToken(): string | null {
  const value = sessionStorage.getItem(KEY);
  return value && value.length > 0 ? value : null;
}

export function saveToken(token: string): void {
  sessionStorage.setItem(KEY, token);
}

export function clearToken(): void {
  sessionStorage.removeItem(KEY);
}
