#!/usr/bin/env python3
"""velto-service against nginx sending the same stream, in one run.

nginx (Debian's, with the echo module) is configured from the service's own
answer: the same head fields, the same chunked framing, the same 11 events
30 ms apart, one flush each. The same load generator (velto-service-load)
then runs bursts of concurrent streams against each, alternating, and the
memory of each server (RSS and PSS, every process of it) is sampled while a
burst is open. Run through run-nginx-compare.sh.
"""
import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_up(url, what, log):
    for _ in range(100):
        try:
            urllib.request.urlopen(url, timeout=1).read()
            return
        except Exception:
            time.sleep(0.1)
    sys.exit(f"{what} did not start; see {log}")


def post_raw(port, key, body):
    """The whole answer to one stream request, bytes as sent."""
    request = (f"POST /functions/v1/onboarding-translate HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
               f"Content-Type: application/json\r\napikey: {key}\r\nAuthorization: Bearer {key}\r\n"
               f"Content-Length: {len(body)}\r\n\r\n{body}").encode()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    return answer


def chunks(body):
    """The chunked body's chunks."""
    out = []
    while True:
        line, _, body = body.partition(b"\r\n")
        size = int(line, 16)
        if size == 0:
            return out
        out.append(body[:size])
        body = body[size + 2:]


def nginx_string(data):
    text = data.decode()
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'").replace("\n", "\\n") + "'"


def nginx_config(directory, port, workers, connections, answer, delay_ms):
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    fields = [line.split(": ", 1) for line in lines[1:]]
    content_type = next(v for k, v in fields if k.lower() == "content-type")
    assert next(v for k, v in fields if k.lower() == "transfer-encoding") == "chunked"
    headers = [(k, v) for k, v in fields if k.lower() not in ("content-type", "transfer-encoding")]
    pieces = chunks(body)
    directives = []
    for i, piece in enumerate(pieces):
        # The service sends the first piece at once and then one every delay_ms;
        # the end event follows the last piece at once.
        if 0 < i < len(pieces) - 1:
            directives.append(f"echo_sleep {delay_ms / 1000:.3f};")
        directives.append(f"echo -n {nginx_string(piece)};")
        directives.append("echo_flush;")
    add_headers = "\n".join(f"      add_header {k} {json.dumps(v)};" for k, v in headers)
    body_directives = "\n".join(f"      {d}" for d in directives)
    return f"""load_module /usr/share/nginx/modules/ngx_http_echo_module.so;
worker_processes {workers};
worker_rlimit_nofile {os.sysconf('SC_OPEN_MAX')};
pid {directory}/nginx.pid;
error_log {directory}/error.log warn;
daemon off;
events {{ worker_connections {connections}; }}
http {{
  access_log {directory}/access.log;
  client_body_temp_path {directory}/body;
  proxy_temp_path {directory}/proxy;
  fastcgi_temp_path {directory}/fastcgi;
  uwsgi_temp_path {directory}/uwsgi;
  scgi_temp_path {directory}/scgi;
  keepalive_timeout 5s;
  server {{
    listen 127.0.0.1:{port} backlog=4096;
    location = /health {{ default_type application/json; return 200 '{{"status":"ok"}}'; }}
    location = /functions/v1/onboarding-translate {{
      default_type {content_type};
{add_headers}
{body_directives}
    }}
  }}
}}
""", len(pieces)


def process_tree(pid):
    """pid and all its descendants."""
    pids, frontier = [pid], [pid]
    while frontier:
        parent = frontier.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                kids = [int(p) for p in f.read().split()]
        except OSError:
            kids = []
        pids += kids
        frontier += kids
    return pids


def memory_kb(pids):
    """(RSS, PSS) in kB, summed over the processes."""
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


class MemorySampler:
    """The highest (RSS, PSS) of the processes while it runs."""

    def __init__(self, pids):
        self.pids, self.peak, self.running = pids, (0, 0), True
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while self.running:
            rss, pss = memory_kb(self.pids)
            self.peak = (max(self.peak[0], rss), max(self.peak[1], pss))
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def cpu_seconds(pids):
    """Time the processes' threads have run on a CPU so far (schedstat: nanoseconds)."""
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return total / 1e9


def burst(load, url, key, streams, pids):
    """One burst: (first-piece p50, p99, peak RSS kB, peak PSS kB, CPU s)."""
    sampler = MemorySampler(pids)
    cpu_before = cpu_seconds(pids)
    run = subprocess.run([load, "streams", url, key, str(streams), "1"], capture_output=True, text=True)
    cpu = cpu_seconds(pids) - cpu_before
    peak = sampler.stop()
    m = re.search(r"^time to first piece ms: p50 ([\d.]+)\s+p99 ([\d.]+)", run.stdout, re.M)
    if run.returncode != 0 or not m:
        sys.exit(f"load run against {url} failed:\n{run.stdout}{run.stderr}")
    return float(m.group(1)), float(m.group(2)), peak[0], peak[1], cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--levels", default="100,1000,3000")
    parser.add_argument("--repeats", type=int, default=10)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--service-bin")
    parser.add_argument("--before-bin", help="another build of the service, measured beside it")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=BINARY", help="more builds beside it")
    args = parser.parse_args()
    load = os.path.join(args.build, "service/velto-service-load")
    service_bin = args.service_bin or os.path.join(args.build, "service/velto-service")
    directory = tempfile.mkdtemp(prefix="velto-nginx-compare-")
    servers = []
    try:
        delay_ms = 30
        services = [("velto-service", service_bin)] + ([("velto-service before", args.before_bin)] if args.before_bin else [])
        services += [tuple(also.split("=", 1)) for also in args.also]
        service_targets = []
        for name, binary in services:
            port = free_port()
            config = {"listen_host": "127.0.0.1", "port": port, "data_dir": f"{directory}/{port}", "api_key": args.key,
                      "jwt_secret": "load-measurement-secret-0123456789abcdef", "engine": "echo",
                      "io_threads": args.threads, "echo": {"piece_size": 4, "delay_ms": delay_ms}}
            os.makedirs(config["data_dir"])
            with open(f"{directory}/{port}.json", "w") as f:
                json.dump(config, f)
            log = open(f"{directory}/{port}.log", "w")
            server = subprocess.Popen([binary, "--config", f"{directory}/{port}.json"], stdout=log, stderr=subprocess.STDOUT)
            servers.append(server)
            wait_until_up(f"http://127.0.0.1:{port}/health", name, log.name)
            service_targets.append((name, f"http://127.0.0.1:{port}", [server.pid]))
        service_port = int(service_targets[0][1].rsplit(":", 1)[1])

        text = "hola mundo, esto es una prueba de carga"
        answer = post_raw(service_port, args.key, json.dumps({"target_language": "en", "text": text}))
        nginx_port = free_port()
        levels = sorted(int(x) for x in args.levels.split(","))
        # Enough for a whole burst on one worker, as nothing else bounds the service's.
        conf, pieces = nginx_config(directory, nginx_port, args.threads, max(levels) + 1024, answer, delay_ms)
        with open(f"{directory}/nginx.conf", "w") as f:
            f.write(conf)
        nginx_log = open(f"{directory}/nginx.out", "w")
        nginx = subprocess.Popen(["nginx", "-c", f"{directory}/nginx.conf", "-p", directory, "-e",
                                  f"{directory}/error.log"], stdout=nginx_log, stderr=subprocess.STDOUT)
        servers.append(nginx)
        wait_until_up(f"http://127.0.0.1:{nginx_port}/health", "nginx", f"{directory}/error.log")
        # The two answers carry the same body, chunk for chunk.
        nginx_answer = post_raw(nginx_port, args.key, "{}")
        assert chunks(nginx_answer.partition(b"\r\n\r\n")[2]) == chunks(answer.partition(b"\r\n\r\n")[2])

        targets = service_targets + [("nginx", f"http://127.0.0.1:{nginx_port}", process_tree(nginx.pid))]
        # One burst of the smallest level first, not counted: each server's
        # first burst also pays for its threads' first touch of their memory.
        # Idle is measured after it; the levels then run from small to large,
        # so what a level leaves allocated is at most what the next one needs.
        for _, url, pids in targets:
            burst(load, url, args.key, levels[0], pids)
        time.sleep(0.5)
        idle = {name: memory_kb(pids) for name, _, pids in targets}
        print(f"streams of {pieces - 1} pieces {delay_ms} ms apart and the end event; "
              f"{args.threads} I/O threads / nginx worker processes; {args.repeats} bursts per level and server, "
              f"alternating, after one uncounted burst each of {levels[0]}")
        print(f"load before: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f} "
              f"({os.cpu_count()} cores)")
        for name, _, _ in targets:
            print(f"{name} idle (after that burst): RSS {idle[name][0] / 1024:.1f} MB, PSS {idle[name][1] / 1024:.1f} MB")
        results = {}
        for streams in levels:
            for _ in range(args.repeats):
                for name, url, pids in targets:
                    results.setdefault((name, streams), []).append(burst(load, url, args.key, streams, pids))
        print(f"load after: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
        print("\ntime to first piece (median over the bursts of each burst's p50 and p99), memory at the busiest"
              " moment of a burst (median over the bursts) and that less idle per stream, CPU time per stream"
              " (all the bursts of the level)")
        print(f"{'streams':>7}  {'server':21} {'p50 ms':>7} {'p99 ms':>7} {'p99 / nginx':>11} {'RSS MB':>7} "
              f"{'PSS MB':>7} {'RSS kB/stream':>13} {'PSS kB/stream':>13} {'CPU us/stream':>13}")
        for streams in sorted({s for _, s in results}):
            nginx_p99 = statistics.median(r[1] for r in results[("nginx", streams)])
            for name, _, _ in targets:
                rows = results[(name, streams)]
                p50 = statistics.median(r[0] for r in rows)
                p99 = statistics.median(r[1] for r in rows)
                rss = statistics.median(r[2] for r in rows)
                pss = statistics.median(r[3] for r in rows)
                cpu = sum(r[4] for r in rows) / (streams * len(rows)) * 1e6
                print(f"{streams:7}  {name:21} {p50:7.1f} {p99:7.1f} {p99 / nginx_p99:10.2f}x {rss / 1024:7.1f} "
                      f"{pss / 1024:7.1f} {(rss - idle[name][0]) / streams:13.1f} {(pss - idle[name][1]) / streams:13.1f}"
                      f" {cpu:13.0f}")
    finally:
        for server in servers:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
