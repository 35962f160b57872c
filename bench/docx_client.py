#!/usr/bin/env python3
"""Imports one .docx into a running editor the way the editor page does, and measures it.

    docx_client.py <file.docx> <project folder> <document id> <server pid> [runs]

Each run posts the file (as a data URL) to /api/import/docx and reports, as one JSON line:
wall      seconds from the first byte sent to the last byte of the answer
peak_mb   the server's largest resident memory during the import, above its memory before it
          (the kernel's high-water mark, reset before each run)
cpu       the server's processor time (all threads, user and system) over the same span
lock_max  the longest a GET /api/tree of another window waited meanwhile: the time the import
          held the workspace lock, give or take one request
pages, images, troubles   from the answer
"""
import base64
import http.client
import json
import os
import sys
import threading
import time


def rss_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    # utime and stime of the whole process (all its threads), in clock ticks.
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def request(method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", 8765, timeout=120)
    headers = {"Host": "127.0.0.1:8765"}
    if body is not None:
        headers.update({"Origin": "http://127.0.0.1:8765", "Content-Type": "application/json"})
    connection.request(method, path, body=body, headers=headers)
    answer = connection.getresponse()
    data = answer.read()
    connection.close()
    return answer.status, data


def main():
    path, project, document, pid = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    with open(path, "rb") as source:
        data = "data:application/vnd.openxmlformats-officedocument.wordprocessingml.document;base64," + \
               base64.b64encode(source.read()).decode()
    body = json.dumps({"data": data, "name": path.rsplit("/", 1)[-1], "_project": project, "_document": document}).encode()
    from urllib.parse import quote
    tree = f"/api/tree?_project={quote(project)}&_document={quote(document)}"
    for _ in range(runs):
        request("GET", tree)
        time.sleep(0.3)
        idle = rss_kb(pid, "VmRSS")
        with open(f"/proc/{pid}/clear_refs", "w") as refs:
            refs.write("5")
        waits, stop = [], threading.Event()

        def poll():
            while not stop.is_set():
                started = time.monotonic()
                request("GET", tree)
                waits.append(time.monotonic() - started)
                time.sleep(0.002)

        poller = threading.Thread(target=poll)
        cpu_before = cpu_seconds(pid)
        started = time.monotonic()
        poller.start()
        status, answer = request("POST", "/api/import/docx", body)
        wall = time.monotonic() - started
        cpu = cpu_seconds(pid) - cpu_before
        stop.set()
        poller.join()
        peak = rss_kb(pid, "VmHWM")
        if status != 200:
            print(json.dumps({"error": answer.decode(errors="replace")}), flush=True)
            sys.exit(1)
        result = json.loads(answer)
        print(json.dumps({"wall": round(wall, 3), "cpu": round(cpu, 2), "peak_mb": round((peak - idle) / 1024, 1),
                          "lock_max": round(max(waits, default=0.0), 3), "pages": len(result["pages"]),
                          "images": result["images"], "troubles": [t["kind"] for t in result["troubles"]]}), flush=True)


if __name__ == "__main__":
    main()
