"""Calls a running orvanta-bridge-server and checks its answers byte for byte.

Usage: check_server.py PORT KEY FOLDER   (FOLDER holds the server and its data)

The server is the dashboard's own HTTP front: every request names our host
and carries the secret KEY as a cookie, as the page's browser does.
"""
import http.client
import json
import os
import socket
import sqlite3
import sys

PORT = int(sys.argv[1])
KEY = sys.argv[2]
FOLDER = sys.argv[3]
OURS = {"Host": f"127.0.0.1:{PORT}", "Cookie": f"orvanta_key={KEY}"}
failures = []


def request(method, path, body=None, headers=None, own=True):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    all_headers = dict(OURS) if own else {}
    all_headers.update(headers or {})
    conn.request(method, path, body=body, headers=all_headers)
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, dict(response.getheaders()), data


def api(method, args, headers=None):
    all_headers = {"Content-Type": "application/json"}
    all_headers.update(headers or {})
    return request("POST", "/api/" + method, json.dumps(args), all_headers)


def expect(what, actual, expected):
    if actual != expected:
        failures.append(f"{what}: expected {expected!r}, got {actual!r}")


# Plain calls answer 200 with the method's JSON.
expect("is_tracking", api("is_tracking", [])[::2], (200, b"false"))
expect("add_task", api("add_task", ["  write report "])[::2], (200, b'{"status":"success"}'))
status, _, body = api("get_tasks", [])
tasks = json.loads(body)
expect("get_tasks", (status, [(t["name"], t["category"]) for t in tasks]),
       (200, [("write report", "دسته‌بندی‌نشده")]))
expect("save_goal invalid", api("save_goal", ["   ", 10])[::2], (200, b'{"status":"invalid"}'))
expect("get_ai_summary", api("get_ai_summary", [])[::2], (200, b'{"status":"no_api_key"}'))
expect("get_streak", api("get_streak", [])[::2], (200, b'{"streak":0,"threshold_minutes":120}'))
# Percent-encoded method names, as the page sends them.
expect("encoded name", api("get%5Fgoals", [])[::2], (200, b"[]"))

# Failed calls answer 500 with {"error": text}.
for name, args in [("no_such_method", []), ("_private", []), ("get_tasks", [1]),
                   ("update_poll_interval", ["abc"]), ("get_tasks", {"not": "a list"})]:
    status, headers, body = api(name, args)
    parsed = json.loads(body)
    expect(f"{name} status", status, 500)
    expect(f"{name} shape", (list(parsed), isinstance(parsed.get("error"), str) and parsed["error"] != ""),
           (["error"], True))
status, _, body = request("POST", "/api/get_tasks", b"{not json", {"Content-Type": "application/json"})
expect("bad body", (status, list(json.loads(body))), (500, ["error"]))

# The scripted save dialog.
expect("export empty", api("export_csv", [])[::2], (200, b'{"status":"empty"}'))
with sqlite3.connect(os.path.join(FOLDER, "orvanta.db")) as db:
    db.execute("INSERT INTO activities (process_name, window_title, category, started_at, duration_seconds)"
               " VALUES ('code', 'a, \"b\"', 'Work', '2024-01-01T08:00:00', 60)")
expect("export cancelled", api("export_csv", [])[::2], (200, b'{"status":"cancelled"}'))
target = os.path.join(FOLDER, "out.csv")
status, _, body = api("export_csv", [], {"X-Save-Path": target})
expect("export success", (status, json.loads(body)), (200, {"status": "success", "path": target}))
with open(target, "rb") as f:
    expect("export bytes", f.read(),
           b"\xef\xbb\xbfprocess_name,window_title,category,started_at,duration_seconds\r\n"
           b'code,"a, ""b""",Work,2024-01-01T08:00:00,60\r\n')

# Other paths are refused; the page's own files are served, nothing outside them.
expect("unknown path", request("POST", "/elsewhere", b"[]")[0], 405)
expect("GET on the api", request("GET", "/api/get_tasks")[0], 405)
expect("missing file", request("GET", "/no-such-file.js")[0], 404)
expect("traversal", request("GET", "/../orvanta.db")[0], 404)
expect("encoded traversal", request("GET", "/%2e%2e/orvanta.db")[0], 404)
status, headers, body = request("GET", "/")
expect("index", (status, headers.get("Content-Type"), b"<html" in body.lower()),
       (200, "text/html; charset=utf-8", True))

# Only the page this tool serves may call: another site's page is refused
# and cannot read answers either; without the secret, or by another name
# for this address, nothing is served.
status, headers, _ = request("OPTIONS", "/api/get_tasks", headers={"Origin": "http://localhost:1"})
expect("preflight", (status, headers.get("Access-Control-Allow-Origin")), (403, None))
status, headers, body = api("add_task", ["from elsewhere"], {"Origin": "http://evil.example"})
expect("foreign origin", (status, headers.get("Access-Control-Allow-Origin")), (403, None))
expect("without the secret", request("GET", "/", headers={"Host": f"127.0.0.1:{PORT}"}, own=False)[0], 403)
expect("another host name", request("GET", "/", headers={"Host": f"evil.example:{PORT}"})[0], 403)
status, headers, _ = request("GET", f"/open?key={KEY}", own=False, headers={"Host": f"127.0.0.1:{PORT}"})
expect("opening", (status, headers.get("Location"), headers.get("Set-Cookie", "").startswith(f"orvanta_key={KEY};")),
       (303, "/index.html", True))
expect("same origin", api("get_tasks", [], {"Origin": f"http://127.0.0.1:{PORT}"})[0], 200)
expect("foreign origin stored nothing", [t["name"] for t in json.loads(api("get_tasks", [])[2])],
       ["write report"])

# A request target that is no path is answered, and the server lives on.
with socket.create_connection(("127.0.0.1", PORT), timeout=30) as raw:
    raw.sendall(f"GET ?x HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nCookie: orvanta_key={KEY}\r\n\r\n".encode())
    expect("target without a path", raw.recv(64).split(b"\r\n")[0], b"HTTP/1.1 400 Bad Request")
expect("alive after it", api("is_tracking", [])[::2], (200, b"false"))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all server checks passed")
