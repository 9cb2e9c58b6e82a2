#!/usr/bin/env python3
"""Resident memory of wexo-relay: after 100 screenshot questions, and at start on a state folder
of 1,000 screenshots.

    bench/relay_memory.py RELAY [--image-kib N] [--stored-kib N]

RELAY is wexo-relay-test (its --dev --delay-ms 0 makes canned answers come at once). Runs in a
folder of its own under /tmp and prints VmRSS at each step."""
import argparse, base64, json, os, random, re, shutil, struct, subprocess, sys, tempfile, time, urllib.request, zlib


def png(width, height, seed):
    """An incompressible RGB PNG, like a busy screenshot."""
    rng = random.Random(seed)
    raw = b"".join(b"\0" + rng.randbytes(width * 3) for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"VmRSS:\s+(\d+)", status.read()).group(1))


class Relay:
    def __init__(self, program, state, runtime):
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        self.process = subprocess.Popen([program, "--dev", "--delay-ms", "0", "--port", "0", "--state", state,
                                         "--log", "/dev/null"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        env=env, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"listening on (http://127\.0\.0\.1:\d+)", line)
        if not match:
            sys.exit(f"relay did not start: {line!r}")
        self.url = match.group(1)

    def post(self, path, body, token=None):
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        if token:
            request.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(request, timeout=120) as answer:
            return answer.read()

    def sign_in(self):
        page = urllib.request.urlopen(self.url + "/login?callbackUrl=wexo://auth", timeout=30).read().decode()
        code = re.search(r"code=([A-Za-z0-9_-]+)", page).group(1)
        return json.loads(self.post("/api/auth/exchange", {"code": code}))["access_token"]

    def ask(self, token, prompt, image=None, previous=None):
        body = {"prompt": prompt}
        if image:
            body["image"] = image
        if previous:
            body["previousResponseId"] = previous
        for line in self.post("/", body, token).decode().splitlines():
            event = json.loads(line) if line.strip() else {}
            if event.get("type") == "response.completed":
                return event["response"]["id"]
        sys.exit("no completed answer")

    def rss(self):
        return rss_kib(self.process.pid)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("relay")
    parser.add_argument("--image-kib", type=int, default=2048, help="size of each asked screenshot")
    parser.add_argument("--stored-kib", type=int, default=256, help="size of each stored screenshot")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="wexo-relay-memory.")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    try:
        side = int((args.image_kib * 1024 / 3) ** 0.5)
        images = [base64.b64encode(png(side, side, seed)).decode() for seed in range(4)]
        relay = Relay(args.relay, os.path.join(work, "asked"), runtime)
        token = relay.sign_in()
        idle = relay.rss()
        # Ten conversations of ten questions, each with a screenshot.
        for conversation in range(10):
            previous = None
            for turn in range(10):
                previous = relay.ask(token, f"question {conversation}.{turn}", images[turn % 4], previous)
        asked = relay.rss()
        relay.stop()
        print(f"100 questions with {len(images[0]) // 1024} KiB screenshots: RSS {idle / 1024:.1f} MiB idle, "
              f"{asked / 1024:.1f} MiB after")

        # A state folder of 1,000 stored screenshots, written as the relay writes a turn.
        state = os.path.join(work, "stored")
        conversations = os.path.join(state, "conversations")
        os.makedirs(conversations, 0o700)
        side = int((args.stored_kib * 1024 / 3) ** 0.5)
        stored = base64.b64encode(png(side, side, 99)).decode()
        for n in range(1000):
            turn = {"id": f"resp_stored{n:04d}", "previousResponseId": "", "turn": 1, "prompt": f"stored {n}",
                    "image": stored, "output": "An answer.", "upstreamId": ""}
            with open(os.path.join(conversations, turn["id"] + ".json"), "w") as file:
                json.dump(turn, file)
        size = sum(os.path.getsize(os.path.join(conversations, name)) for name in os.listdir(conversations))
        started = time.monotonic()
        relay = Relay(args.relay, state, runtime)
        print(f"start on 1,000 stored screenshots ({size / 2**20:.0f} MiB): RSS {relay.rss() / 1024:.1f} MiB, "
              f"ready in {time.monotonic() - started:.2f} s")
        relay.stop()
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
