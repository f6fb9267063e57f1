#!/usr/bin/env python3
"""A small stand-in for the model hub, bound to 127.0.0.1, for the end-to-end run.

Serves the search and detail API, owner overviews (organisations unknown, users known, with a
generated avatar) and repository files by commit, each with its SHA-256 as the entity tag, answering
"Range: bytes=N-" with 206 when If-Range names that tag (each such request is logged as
"fake hub: range <file> <Range>"). Files over 1 MiB are sent in slow chunks, so a download stays visible
on screen for a moment (and the slowest can be interrupted). Prints the chosen port on its first line
of output, then serves until terminated.
"""
import hashlib
import json
import struct
import sys
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

SHA = "3f6c1a0e9b8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b"


def payload(name, size):
    seed = hashlib.sha256(name.encode()).digest()
    return (seed * (size // len(seed) + 1))[:size]


REPOS = {
    "acme/Corvid-Mini-3B-Instruct-GGUF": {
        "downloads": 91000,
        "files": {
            "config.json": b'{"model_type": "corvid"}\n',
            "corvid-mini-3b-instruct.Q4_K_M.gguf": payload("corvid-mini", 3 * 1024 * 1024),
        },
    },
    "acme/Corvid-7B-Chat": {
        "downloads": 52000,
        # Over 1 MiB, so it trickles: the notice step closes the menu while it runs.
        "files": {"README.md": b"# Corvid 7B Chat\n", "model.safetensors": payload("corvid-7b", 6 * 1024 * 1024)},
    },
    "kestrel/Kestrel-2B-GGUF": {
        "downloads": 800,
        "files": {"kestrel-2b.Q4_K_M.gguf": payload("kestrel", 8 * 1024 * 1024)},
    },
    "plover/Plover-1B-GGUF": {
        "downloads": 700,
        "files": {
            "README.md": b"# Plover 1B\n",
            "plover-1b.Q4_K_M.gguf": payload("plover-q4", 300 * 1024),
            "plover-1b.Q8_0.gguf": payload("plover-q8", 500 * 1024),
            "plover-1b.F16.gguf": payload("plover-f16", 700 * 1024),
        },
    },
    "wrenlab/Finch-1.5B-GGUF": {
        "downloads": 12000,
        "files": {"finch-1.5b.Q8_0.gguf": payload("finch", 512 * 1024)},
    },
}


def png(width, height, rgb):
    row = b"\x00" + bytes(rgb) * width
    raw = row * height

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


AVATAR_COLOURS = {"acme": (220, 90, 40), "wrenlab": (60, 140, 90)}


class Hub(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("fake hub: " + (fmt % args) + "\n")

    def send_bytes(self, status, body, content_type, extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        return body

    def send_json(self, value, status=200):
        self.wfile.write(self.send_bytes(status, json.dumps(value).encode(), "application/json"))

    def not_found(self):
        self.send_json({"error": "not found"}, 404)

    def do_GET(self):
        url = urlsplit(self.path)
        parts = [unquote(p) for p in url.path.split("/") if p]
        query = parse_qs(url.query)
        if parts[:2] == ["api", "models"] and len(parts) == 2:
            return self.search(query)
        if parts[:2] == ["api", "models"] and len(parts) == 4:
            return self.detail(parts[2] + "/" + parts[3], query)
        if parts[:2] == ["api", "models"] and len(parts) == 6 and parts[4] == "tree":
            return self.tree(parts[2] + "/" + parts[3], parts[5])
        if parts[:2] == ["api", "users"] and len(parts) == 4 and parts[3] == "overview":
            return self.user(parts[2])
        if parts[:1] == ["avatars"] and len(parts) == 2:
            colour = AVATAR_COLOURS.get(parts[1].removesuffix(".png"))
            if colour:
                return self.wfile.write(self.send_bytes(200, png(32, 32, colour), "image/png"))
        if len(parts) >= 5 and parts[2] == "resolve":
            return self.file(parts[0] + "/" + parts[1], parts[3], "/".join(parts[4:]))
        return self.not_found()

    def search(self, query):
        text = query.get("search", [""])[0].lower()
        found = [repo for repo in REPOS if text in repo.lower()]
        found.sort(key=lambda repo: -REPOS[repo]["downloads"])
        limit = int(query.get("limit", ["30"])[0])
        self.send_json([
            {"id": repo, "downloads": REPOS[repo]["downloads"], "likes": 10, "pipeline_tag": "text-generation",
             "tags": ["gguf"] if "GGUF" in repo else ["safetensors"],
             "usedStorage": sum(len(b) for b in REPOS[repo]["files"].values())}
            for repo in found[:limit]
        ])

    def detail(self, repo, query):
        if repo not in REPOS:
            return self.not_found()
        files = REPOS[repo]["files"]
        siblings = [{"rfilename": name} for name in files]
        if query.get("blobs") == ["true"]:
            # With blobs=true the hub adds each file's size and git blob id, and for files stored
            # in LFS their SHA-256 and size.
            for sibling in siblings:
                body = files[sibling["rfilename"]]
                sibling["size"] = len(body)
                sibling["blobId"] = hashlib.sha1(b"blob %d\0" % len(body) + body).hexdigest()
                if sibling["rfilename"].endswith(".gguf"):
                    sibling["lfs"] = {"sha256": hashlib.sha256(body).hexdigest(), "size": len(body),
                                      "pointerSize": 134}
        self.send_json({"id": repo, "sha": SHA, "usedStorage": sum(len(b) for b in files.values()),
                        "siblings": siblings})

    def tree(self, repo, sha):
        # The recursive tree listing of a commit, in one page (the hub's pages hold 1000 entries).
        if repo not in REPOS or sha != SHA:
            return self.not_found()
        entries = []
        for name, body in REPOS[repo]["files"].items():
            entry = {"type": "file", "oid": hashlib.sha1(b"blob %d\0" % len(body) + body).hexdigest(),
                     "size": len(body), "path": name}
            if name.endswith(".gguf"):
                entry["lfs"] = {"oid": hashlib.sha256(body).hexdigest(), "size": len(body), "pointerSize": 134}
            entries.append(entry)
        self.send_json(entries)

    def user(self, name):
        if name not in AVATAR_COLOURS:
            return self.not_found()
        port = self.server.server_address[1]
        self.send_json({"fullname": name.capitalize(), "avatarUrl": f"http://127.0.0.1:{port}/avatars/{name}.png"})

    def file(self, repo, sha, name):
        body = REPOS.get(repo, {}).get("files", {}).get(name)
        if body is None or sha != SHA:
            return self.not_found()
        tag = '"' + hashlib.sha256(body).hexdigest() + '"'
        start = 0
        wanted = self.headers.get("Range", "")
        if wanted.startswith("bytes=") and wanted.endswith("-") and self.headers.get("If-Range") == tag:
            start = int(wanted[6:-1])
            sys.stderr.write(f"fake hub: range {name} {wanted}\n")
        if start:
            self.send_bytes(206, body[start:], "application/octet-stream",
                            {"ETag": tag, "Content-Range": f"bytes {start}-{len(body) - 1}/{len(body)}"})
        else:
            self.send_bytes(200, body, "application/octet-stream", {"ETag": tag})
        slow = len(body) > 1024 * 1024
        for offset in range(start, len(body), 64 * 1024):
            self.wfile.write(body[offset:offset + 64 * 1024])
            if slow:
                time.sleep(0.05)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Hub)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
