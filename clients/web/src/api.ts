// Typed calls to the server's REST API, same origin.

export interface HealthResponse {
  status: string;
  schema_version: number;
}

export interface BoardResponse {
  id: string;
  identity_id: string;
  name: string;
  position: number;
  created_at: string;
}

// Note content and titles are ciphertext; only the metadata the page shows is typed here.
export interface NoteMetadata {
  id: string;
  note_type: string;
  color: string;
  updated_at: string;
}

export class ApiFailure extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

// Handler failures carry {"code","message","protocol_version"}; the framework's own refusals
// (bad path or query values) are plain text, so fall back to the body text or the status.
async function failureFrom(response: Response): Promise<ApiFailure> {
  const text = await response.text();
  let message = text.trim();
  try {
    const body: unknown = JSON.parse(text);
    if (body && typeof body === "object" && typeof (body as { message?: unknown }).message === "string") {
      message = (body as { message: string }).message;
    }
  } catch {
    // not JSON: keep the text
  }
  if (message === "") {
    message = `HTTP ${response.status} ${response.statusText}`.trim();
  }
  return new ApiFailure(response.status, message);
}

async function getJson<T>(path: string, token?: string): Promise<T> {
  const headers: Record<string, string> = { Accept: "application/json" };
  if (token !== undefined) {
    headers.Authorization = `Bearer ${token}`;
  }
  const response = await fetch(path, { headers, cache: "no-store" });
  if (!response.ok) {
    throw await failureFrom(response);
  }
  return (await response.json()) as T;
}

export function getHealth(): Promise<HealthResponse> {
  return getJson<HealthResponse>("/health");
}

export function listBoards(token: string): Promise<BoardResponse[]> {
  return getJson<BoardResponse[]>("/boards", token);
}

export function listNotes(token: string, boardId: string): Promise<NoteMetadata[]> {
  return getJson<NoteMetadata[]>(`/notes?board_id=${encodeURIComponent(boardId)}`, token);
}
