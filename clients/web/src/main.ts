import "./style.css";
import { getHealth, listBoards, listNotes, type BoardResponse, type NoteMetadata } from "./api";
import { el, errorText, table } from "./dom";
import { clearToken, loadToken, saveToken } from "./token";

const app = document.querySelector<HTMLDivElement>("#app")!;

const healthLine = el("p", { class: "health" }, "Checking server…");
const tokenSection = el("section", { class: "token" });
const boardsSection = el("section", { class: "boards" });
const notesSection = el("section", { class: "notes" });

app.append(el("header", {}, el("h1", {}, "kuv"), healthLine), tokenSection, boardsSection, notesSection);

// A later click supersedes an earlier request whose answer may still arrive.
let boardsRequest = 0;
let notesRequest = 0;

async function showHealth(): Promise<void> {
  try {
    const health = await getHealth();
    healthLine.className = "health ok";
    healthLine.textContent = `Server ${health.status}, schema version ${health.schema_version}`;
  } catch (error) {
    healthLine.className = "health failed";
    healthLine.textContent = `Server unreachable: ${errorText(error)}`;
  }
}

function showTokenForm(): void {
  const token = loadToken();
  if (token !== null) {
    const forget = el("button", { type: "button" }, "Forget token");
    forget.addEventListener("click", () => {
      clearToken();
      boardsRequest++;
      notesRequest++;
      boardsSection.replaceChildren();
      notesSection.replaceChildren();
      showTokenForm();
    });
    tokenSection.replaceChildren(el("p", {}, "Access token set for this tab. "), forget);
    return;
  }
  const input = el("input", {
    type: "password",
    id: "token",
    name: "token",
    autocomplete: "off",
    spellcheck: "false",
    required: "",
    placeholder: "Paste a bearer access token",
  });
  const form = el(
    "form",
    {},
    el("label", { for: "token" }, "Access token"),
    input,
    el("button", { type: "submit" }, "Use token"),
  );
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const value = input.value.trim();
    input.value = "";
    if (value === "") {
      return;
    }
    saveToken(value);
    showTokenForm();
    void showBoards();
  });
  tokenSection.replaceChildren(form);
}

async function showBoards(): Promise<void> {
  const token = loadToken();
  if (token === null) {
    return;
  }
  const request = ++boardsRequest;
  notesRequest++;
  notesSection.replaceChildren();
  boardsSection.replaceChildren(el("h2", {}, "Boards"), el("p", { class: "muted" }, "Loading…"));
  let boards: BoardResponse[];
  try {
    boards = await listBoards(token);
  } catch (error) {
    if (request === boardsRequest) {
      boardsSection.replaceChildren(el("h2", {}, "Boards"), el("p", { class: "error" }, errorText(error)));
    }
    return;
  }
  if (request !== boardsRequest) {
    return;
  }
  if (boards.length === 0) {
    boardsSection.replaceChildren(el("h2", {}, "Boards"), el("p", { class: "muted" }, "No boards."));
    return;
  }
  const rows = boards.map((board) => {
    const open = el("button", { type: "button", class: "link" }, board.name === "" ? "(unnamed)" : board.name);
    open.addEventListener("click", () => void showNotes(board));
    return [open, String(board.position), board.created_at, el("code", {}, board.id)];
  });
  boardsSection.replaceChildren(el("h2", {}, "Boards"), table(["Name", "Position", "Created", "ID"], rows));
}

function colorCell(color: string): Node {
  const swatch = el("span", { class: "swatch", "aria-hidden": "true" });
  // Assigning through the style object ignores anything that is not a colour.
  swatch.style.backgroundColor = color;
  return el("span", {}, swatch, color);
}

async function showNotes(board: BoardResponse): Promise<void> {
  const token = loadToken();
  if (token === null) {
    return;
  }
  const request = ++notesRequest;
  const heading = el("h2", {}, `Notes on ${board.name === "" ? "(unnamed)" : board.name}`);
  notesSection.replaceChildren(heading, el("p", { class: "muted" }, "Loading…"));
  let notes: NoteMetadata[];
  try {
    notes = await listNotes(token, board.id);
  } catch (error) {
    if (request === notesRequest) {
      notesSection.replaceChildren(heading, el("p", { class: "error" }, errorText(error)));
    }
    return;
  }
  if (request !== notesRequest) {
    return;
  }
  if (notes.length === 0) {
    notesSection.replaceChildren(heading, el("p", { class: "muted" }, "No notes."));
    return;
  }
  const rows = notes.map((note) => [el("code", {}, note.id), note.note_type, colorCell(note.color), note.updated_at]);
  notesSection.replaceChildren(
    heading,
    el("p", { class: "muted" }, "Note content is end-to-end encrypted and is not shown here."),
    table(["ID", "Type", "Colour", "Updated"], rows),
  );
}

showTokenForm();
void showHealth();
void showBoards();
