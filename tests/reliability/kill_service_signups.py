#!/usr/bin/env python3
"""Kills velto-service (kill -9) at random moments while clients sign up, KILLS
times, and checks after each kill that its database is whole and kept every
sign-up it answered: every account the service confirmed before the kill is in
it with the session it was answered with, no account or session is half
written (an account without its password hash, email or confirmation; a
session without its refresh token; a row pointing at a missing account), the
service starts again on it, answers, and signs one of those accounts in. With
SQLite (the default) the file must also pass SQLite's integrity and foreign
key checks, and the files beside it are counted that are neither the database,
SQLite's own journal files nor the outbox (stale temporary files). With
--postgres the database is a private PostgreSQL server (scripts/run-cluster
--postgres-only), which the kills leave running.

Usage: kill_service_signups.py KILLS PATH/TO/velto-service [--postgres] [--max-seconds S]
--max-seconds stops starting kills once S seconds have passed (a long run that
must end by a given time); the summary counts the kills done.
Prints per-kill failures, a summary line
  kills N, corrupt databases C, half-written rows H, answered sign-ups A, lost L, stray files S
and ends with "N passed, N failed" (one check per kill)."""
import glob
import hashlib
import json
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

API_KEY = "kill-test-api-key"
CLIENTS = 4
PASSWORD = "a-good-password"


def start(binary, data_dir, log, database_url):
    env = dict(os.environ, VELTO_SERVICE_API_KEY=API_KEY, VELTO_SERVICE_JWT_SECRET="kill-test-jwt-secret-of-enough-length")
    if database_url:
        env["VELTO_SERVICE_DATABASE_URL"] = database_url
    # No rate limits: the clients sign up from one address as fast as they can.
    config = os.path.join(os.path.dirname(data_dir), "config.json")
    with open(config, "w") as f:
        json.dump({"rate_limits": {kind: {"per_address": 0, "per_account": 0}
                                   for kind in ("sign_in", "sign_up", "resend")}}, f)
    process = subprocess.Popen([binary, "--config", config, "--port", "0", "--data-dir", data_dir, "--engine", "echo",
                                "--auto-confirm"], env=env, stdout=subprocess.PIPE, stderr=log, text=True)
    # "[service] listening on http://127.0.0.1:PORT (...)"
    deadline = time.time() + 20
    while time.time() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        if "listening on" in line:
            url = line.split("listening on ")[1].split()[0]
            threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
            return process, url
    process.kill()
    raise RuntimeError("velto-service did not start")


def post(url, path, body):
    request = urllib.request.Request(url + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"apikey": API_KEY, "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return answer.status, json.loads(answer.read() or b"{}")


def sign_ups(url, run, answered, stop):
    """Signs up new accounts until stopped; records those the service answered."""
    def client(index):
        n = 0
        while not stop.is_set():
            email = "run%d-client%d-%d@example.com" % (run, index, n)
            n += 1
            try:
                status, body = post(url, "/auth/v1/signup", {"email": email, "password": PASSWORD})
                if status == 200 and "access_token" in body:
                    answered.append((email, body.get("refresh_token", "")))
            except (urllib.error.URLError, ConnectionError, OSError, ValueError):
                return  # the service is gone
    threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(CLIENTS)]
    for thread in threads:
        thread.start()
    return threads


# Rows a sign-up writes only part of: an account without its password hash,
# address, times or (auto-confirmed) confirmation; a session without the
# refresh token it was created with; rows pointing at a missing account or session.
HALF_WRITTEN = {
    "account": "SELECT count(*) FROM users WHERE password_hash NOT LIKE '$argon2id$%' OR email NOT LIKE '%@%' "
               "OR created_at IS NULL OR updated_at IS NULL OR email_confirmed_at IS NULL",
    "session without its refresh token": "SELECT count(*) FROM sessions s WHERE NOT EXISTS "
                                         "(SELECT 1 FROM refresh_tokens r WHERE r.session_id = s.id)",
    "session of a missing account": "SELECT count(*) FROM sessions s WHERE NOT EXISTS "
                                    "(SELECT 1 FROM users u WHERE u.id = s.user_id)",
    "refresh token of a missing session": "SELECT count(*) FROM refresh_tokens r WHERE NOT EXISTS "
                                          "(SELECT 1 FROM sessions s WHERE s.id = r.session_id) OR NOT EXISTS "
                                          "(SELECT 1 FROM users u WHERE u.id = r.user_id)",
}
PRESENT = "SELECT u.email, r.token_hash FROM users u JOIN refresh_tokens r ON r.user_id = u.id"


def lost_of(answered, present):
    """The answered sign-ups whose account or answered session is missing."""
    return len([1 for email, token in answered
                if (email, hashlib.sha256(token.encode()).hexdigest()) not in present])


def report_half_written(counts):
    for kind, count in counts.items():
        if count:
            print("  half-written: %d %s" % (count, kind))
    return sum(counts.values())


def check_postgres(psql, answered):
    """Gives (whole, half_written, lost) for the PostgreSQL database."""
    def query(sql):
        result = subprocess.run(psql + ["-AtF", " ", "-c", sql], capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(result.stderr.strip())
        return result.stdout.split("\n")
    try:
        half = report_half_written({kind: int(query(sql)[0]) for kind, sql in HALF_WRITTEN.items()})
        present = {tuple(line.split(" ")) for line in query(PRESENT) if line}
    except (RuntimeError, ValueError) as error:
        print("  database error: %s" % error)
        return False, 0, len(answered)
    return True, half, lost_of(answered, present)


def check_database(path, answered):
    """Gives (whole, half_written, lost): SQLite's integrity and foreign key
    checks, the half-written rows, and the answered sign-ups missing."""
    try:
        db = sqlite3.connect(path, timeout=10)
        whole = db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
        dangling = db.execute("PRAGMA foreign_key_check").fetchall()
        if dangling:
            print("  foreign key check: %d rows point at nothing" % len(dangling))
            whole = False
        half = report_half_written({kind: db.execute(sql).fetchone()[0] for kind, sql in HALF_WRITTEN.items()})
        present = set(db.execute(PRESENT).fetchall())
        db.close()
    except sqlite3.DatabaseError as error:
        print("  database error: %s" % error)
        return False, 0, len(answered)
    return whole, half, lost_of(answered, present)


def stray_files(data_dir):
    expected = {"velto-service.db", "velto-service.db-wal", "velto-service.db-shm", "velto-service.db-journal",
                "outbox", "updates"}
    return sorted(set(os.listdir(data_dir)) - expected) if os.path.isdir(data_dir) else []


def main():
    args = sys.argv[1:]
    postgres = "--postgres" in args
    args = [a for a in args if a != "--postgres"]
    max_seconds = None
    if "--max-seconds" in args[:-1]:
        at = args.index("--max-seconds")
        max_seconds = float(args[at + 1])
        del args[at:at + 2]
    if len(args) != 2:
        print(__doc__)
        return 2
    kills, binary = int(args[0]), args[1]
    began = time.time()
    done = 0
    work = tempfile.mkdtemp()
    data_dir = os.path.join(work, "data")
    log = open(os.path.join(work, "service.log"), "w")
    database_url, psql = "", []
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    cluster = os.path.join(work, "cluster")
    if postgres:
        os.chmod(work, 0o711)  # PostgreSQL runs as its own account when this runs as root
        subprocess.run([os.path.join(root, "scripts", "run-cluster"), "--postgres-only", "--dir", cluster],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(cluster, "cluster.json")) as f:
            database_url = json.load(f)["database_url"]
        pg_bin = sorted(glob.glob("/usr/lib/postgresql/*/bin"))[-1]
        psql = [os.path.join(pg_bin, "psql"), database_url]
    passed = failed = corrupt = lost_total = half_total = 0
    strays = set()
    all_answered = []
    try:
        for run in range(1, kills + 1):
            if max_seconds is not None and time.time() - began >= max_seconds:
                break
            done = run
            process, url = start(binary, data_dir, log, database_url)
            answered, stop = [], threading.Event()
            threads = sign_ups(url, run, answered, stop)
            # A sign-up takes up to a second or more (the password hash): the kill
            # comes at a random moment once the first one was answered, while
            # the clients keep signing up.
            deadline = time.time() + 60
            while not answered and time.time() < deadline:
                time.sleep(0.02)
            time.sleep(random.uniform(0.0, 1.5))
            process.send_signal(signal.SIGKILL)
            process.wait()
            stop.set()
            for thread in threads:
                thread.join(timeout=15)
            all_answered.extend(answered)

            if postgres:
                whole, half, lost = check_postgres(psql, all_answered)
            else:
                whole, half, lost = check_database(os.path.join(data_dir, "velto-service.db"), all_answered)
            strays.update(stray_files(data_dir))
            # The service starts again on what the kill left and signs an answered account in.
            restarted_ok = True
            process, url = start(binary, data_dir, log, database_url)
            try:
                if all_answered:
                    status, body = post(url, "/auth/v1/token?grant_type=password",
                                        {"email": random.choice(all_answered)[0], "password": PASSWORD})
                    restarted_ok = status == 200 and "access_token" in body
            except (urllib.error.URLError, OSError, ValueError) as error:
                print("  restart: %s" % error)
                restarted_ok = False
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                print("  restart: the service did not stop within 60 s of SIGTERM")
                process.kill()
                process.wait()
                restarted_ok = False

            lost_total += lost
            half_total += half
            if whole and half == 0 and lost == 0 and restarted_ok:
                passed += 1
            else:
                failed += 1
                corrupt += 0 if whole else 1
                print("FAIL kill %d: integrity %s, %d half-written rows, %d answered sign-ups lost, restart and sign-in %s"
                      % (run, "ok" if whole else "BROKEN", half, lost, "ok" if restarted_ok else "FAILED"))
    finally:
        log.close()
        if postgres:
            subprocess.run([os.path.join(root, "scripts", "run-cluster"), "--stop", "--dir", cluster],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    print("%s: kills %d, corrupt databases %d, half-written rows %d, answered sign-ups %d, lost %d, stray files %d%s"
          % ("PostgreSQL" if postgres else "SQLite", done, corrupt, half_total, len(all_answered), lost_total,
             len(strays),
             (" " + ", ".join(strays)) if strays else ""))
    print("%d passed, %d failed" % (passed, failed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
