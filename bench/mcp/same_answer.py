#!/usr/bin/env python3
"""Checks that a tool's answer (the body of a POST "/mcp", one server-sent event) carries the REST
answer (a file of JSON) as MCP clients get it: every note encrypted and without its share flag,
the members sorted by name, indented by two spaces.

Usage: same_answer.py <REST answer file> <MCP answer file>
"""
import json
import sys


def for_mcp(value):
    if isinstance(value, list):
        return [for_mcp(v) for v in value]
    note = dict(value)
    note["encrypted"] = True
    note.pop("shared", None)
    return note


def main():
    rest_path, mcp_path = sys.argv[1:]
    with open(rest_path, encoding="utf-8") as f:
        rest = json.load(f)
    with open(mcp_path, encoding="utf-8") as f:
        data = "".join(line[len("data: "):] for line in f.read().split("\n")
                       if line.startswith("data: "))
    message = json.loads(data)
    result = message["result"]
    text = result["content"][0]["text"]
    want = json.dumps(for_mcp(rest), indent=2, sort_keys=True, ensure_ascii=False)
    if result["isError"] or result["content"][0]["type"] != "text" or text != want:
        sys.exit(f"{mcp_path}: the tool's text is not the REST answer's: {text[:300]}")


if __name__ == "__main__":
    main()
