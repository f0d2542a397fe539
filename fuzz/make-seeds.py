#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/TARGET/.

The seeds are the unit tests' fixtures (the answers, files, messages,
manifests, signatures, packages and requests the tests use), shaped as each
target reads its input (see the comment at the top of fuzz/targets/NAME.cpp).
Run it again after changing a target's input shape; its output is committed.
"""
import base64
import io
import json
import os
import shutil
import tarfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogateescape")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def answer_reader():
    delta_event = "event: response.output_text.delta\n"
    delta = lambda t: 'data: {"delta":"%s"}\n' % t
    content = lambda t: 'data: {"choices":[{"delta":{"content":"%s"}}]}\n' % t
    translation = {
        "basic": delta_event + delta("Hel") + delta("lo") + "event: response.completed\ndata: {}\n",
        "empty_line_clears": delta_event + delta("a") + "\n" + delta("b"),
        "other_events": "event: response.created\n" + delta("x") + "event:response.output_text.delta\n" + delta("y"),
        "crlf": "event: response.output_text.delta\r\ndata: {\"delta\":\"a\"}\r\n\r\n",
        "hostile": delta_event + 'data: not json\ndata: ["x"]\ndata: {"delta":5}\ndata:\ndata: {"delta":"\\u0000"}\n'
                   ": comment\nid: 7\nretry: 10\n" + delta("ok"),
        "terminator_then_more": "event: response.completed\ndata: {}\n" + delta_event + delta("late") + ": ping\n",
        "service_form": 'event: response.output_text.delta\ndata: {"delta":"[en] h","type":"response.output_text.delta"}'
                        '\n\nevent: response.completed\ndata: {"type":"response.completed"}\n\n',
    }
    rewrite = {
        "basic": content(" Hi") + content(" there") + "data: [DONE]\n",
        "event_lines": "event: message\n" + content("a"),
        "first_choice": 'data: {"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}]}\n',
        "malformed_choice": 'data: {"choices":[{"delta":{"content":"one"}},{"index":1}]}\n' + content("b"),
        "nothing": 'data: {"choices":[]}\ndata: {"choices":[{"delta":{"content":null}}]}\n'
                   'data: {"choices":[{"delta":{}}]}\ndata: {}\ndata: {"choices":{}}\n'
                   'data: {"choices":[{"delta":{"content":7}}]}\n',
        "done_spaces": "data:   [DONE]  \r\n" + content("x"),
    }
    # First byte: bit 0 the form (0 translation, 1 rewrite), the rest the read size.
    for i, (name, body) in enumerate(translation.items()):
        write("answer_reader", "translation_" + name, bytes([(i * 2) & 0xFE]) + body.encode())
    for i, (name, body) in enumerate(rewrite.items()):
        write("answer_reader", "rewrite_" + name, bytes([(i * 2) | 1]) + body.encode())
    write("answer_reader", "translation_split_character",
          b"\x02" + (delta_event + 'data: {"delta":"h').encode() + b"\xc3\xa9\"}\n")
    write("answer_reader", "rewrite_four_byte_character",
          b"\x03" + b'data: {"choices":[{"delta":{"content":"\xf0\x9f\x98\x80"}}]}\n')
    write("answer_reader", "translation_invalid_utf8", b"\x04" + (delta_event + 'data: {"delta":"a').encode() + b"\xffb\"}\n")


def settings():
    files = {
        "only_target_language": '{"target_language":"de"}',
        "all_members": '{ "onboarding_complete" : true,\n\t"rewrite_style":"casual", "action_mode":"both",'
                       '"output_mode":"append","target_language":"fr"}  \n',
        "unknown_members": '{"target_language":"de","theme":[1,2],"theme":null}',
        "nested_known_name": '{"target_language":"de","x":{"target_language":"fr"}}',
        "written_form": '{\n  "target_language": "en",\n  "output_mode": "append",\n  "action_mode": "translate",\n'
                        '  "rewrite_style": "professional",\n  "onboarding_complete": false\n}',
        "malformed": '{"target_language":"de",',
        "not_an_object": '["target_language","de"]',
        "wrong_type": '{"target_language":"de","action_mode":3}',
        "null_onboarding": '{"target_language":"de","onboarding_complete":null}',
        "given_twice": '{"target_language":"de","output_mode":"append","output_mode":"append"}',
        "trailing_garbage": '{"target_language":"de"} x',
        "four_values": "de\x1freplace\x1ftranslate\x1fcasual",
    }
    for name, text in files.items():
        write("settings", name, text)
    write("settings", "utf8_value", '{"target_language":"日本"}')
    write("settings", "invalid_utf8", b'{"target_language":"d\xff"}')


def history():
    entry = '{"id": %d, "time": 1767225600000, "app": "gedit", "original": "%s", "answer": "%s", "mode": "translate"}'
    files = {
        "written_form": '{"entries": [\n  ' + entry % (1, "hola", "hello") + ',\n  ' + entry % (2, "ÉTÉ", "summer") + '\n]}\n',
        "empty": '{"entries": []}\n',
        "one_id_twice": '{"entries": [' + entry % (1, "a", "b") + ", " + entry % (1, "c", "d") + "]}",
        "member_missing": '{"entries": [{"id": 1, "time": 5, "app": "a", "original": "o", "mode": "m"}]}',
        "cut_short": '{"entries": [' + entry % (1, "a", "b"),
        "four_texts": "Firefox\x1fПривет, мир\x1fHello, world\x1fboth",
    }
    for name, text in files.items():
        write("history", name, text)
    write("history", "invalid_utf8", b'{"entries": [{"id": 1, "time": 5, "app": "a", "original": "\xff", "answer": "x", "mode": "m"}]}')


def service_choice():
    # The address, the key, the administrator's file and the secrets file, each
    # one text cut out of the input at \x1f.
    cases = {
        "https_with_path": "HTTPS://Velto.Example.com:8443/velto/\x1fkey\x1f{}\x1f{}",
        "loopback_http": 'http://[::1]:8080\x1f eyJhbGciOiJIUzI1NiJ9.e30.sig \x1f{"serviceBaseUrl": "http://127.0.0.1:54330",'
                         ' "serviceApiKey": "k"}\x1f{"service": {"base_url": "http://127.0.0.1:54330", "api_key": "k"}}',
        "refused_forms": "http://127.1:80\x1ftwo words\x1f{\"serviceBaseUrl\": 443}\x1f{\"service\": 1}",
        "user_info": "http://evil@127.0.0.1\x1f\x1f[]\x1f{",
        "shipped_system_file": "https://v.example?x#y\x1fk\x1f{\"about\": \"x\", \"serviceBaseUrl\": \"\","
                               " \"serviceApiKey\": \"\"}\x1f{}",
    }
    for name, text in cases.items():
        write("service_choice", name, text)


def command_args():
    commands = ["text", "flag", "number", "port", "tiny", "int", "long", "unsigned", "any", "mixed", "none", "unknown"]
    cases = [
        ("text", {"s": "hola"}), ("text", {"s": 5}), ("text", {}), ("flag", {"b": True}), ("flag", {"b": "true"}),
        ("number", {"x": 53000.5}), ("number", {"x": -1e308}), ("port", {"n": 53000}), ("port", {"n": 70000}),
        ("port", {"n": 53000.5}), ("port", {"n": -1}), ("tiny", {"n": -128}), ("tiny", {"n": 128}),
        ("int", {"n": 2147483647}), ("long", {"n": -9223372036854775808}), ("unsigned", {"n": 18446744073709551615}),
        ("any", {"v": [1, {"a": None}]}), ("mixed", {"a": "x", "b": 1, "c": False}), ("mixed", {"a": "x", "b": None}),
        ("mixed", {"a": "x", "c": 1}), ("none", None), ("none", [1]), ("unknown", {}),
        # Unsigned JSON numbers above the int64 range: their bits read as int64 are negative.
        ("tiny", {"n": 18446744073709551615}), ("long", {"n": 9223372036854775808}),
    ]
    for i, (command, args) in enumerate(cases):
        write("command_args", "%02d_%s" % (i, command), bytes([commands.index(command)]) + json.dumps(args).encode())


def page_message():
    messages = [
        '{"cmd":"get_action_mode"}', '{"cmd":"set_action_mode","args":{"mode":"rewrite"}}', '{"cmd":"x","args":null}',
        "not json", '"just a string"', "[1,2]", '{"args":{}}', '{"cmd":42}', '{"cmd":""}', '{"cmd":"x","args":[1]}',
        '{"cmd":"x","args":"s"}', '{"cmd":"translate","args":{"text":"</script><!-- \u2028 \\" \\\\"}}',
    ]
    for i, text in enumerate(messages):
        write("page_message", "%02d" % i, text)
    write("page_message", "invalid_utf8", b'{"cmd":"a\xff\xc3"}')


def oauth_request():
    requests = {
        "callback": "GET /auth/callback?code=4f2a&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "favicon": "GET /favicon.ico HTTP/1.1\r\n\r\n",
        "no_line_feed": "GET /a?b=c",
        "only_method": "GET\r\n",
        "tabs": "\tGET\t/x\tHTTP/1.1\r\n",
        "empty": "",
    }
    for name, text in requests.items():
        write("oauth_request", name, text)
    write("oauth_request", "invalid_utf8", b"GET /a\xffb HTTP/1.1\r\n")


def update_manifest():
    manifests = [
        '{"version":"v0.3.0","notes":"n","pub_date":"2026-12-16T10:30:00Z","platforms":{"linux-x86_64":'
        '{"url":"http://two","signature":"s2"},"linux":{"url":"http://three","signature":"s3"}}}',
        '{"version":"0.3.0","url":"http://one","signature":"s1"}',
        '{"version":"1.0.0-rc.1+build.5","url":"u","signature":"s","pub_date":"2016-12-31T23:59:60Z"}',
        '{"version":"0.3.0","url":"u","signature":"s","pub_date":"2026-12-16 11:30:00.5+01:00"}',
        '{"version":"0.3.0","url":"u","signature":"s","pub_date":"tomorrow"}',
        '{"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}}',
        '{"version":"1.2.99999999999999999999999","url":"u","signature":"s"}',
        '{"version":"1.0.0-alpha.beta","url":"u","signature":"s"}',
        '{"version":"0.3.0","platforms":{"linux-x86_64":"http://x"}}',
        '{"version":"0.3.0",', "[" * 40 + "]" * 40,
    ]
    for i, text in enumerate(manifests):
        write("update_manifest", "%02d" % i, text)


# Made with the minisign tool once; the same as fuzz/support/minisign_fixture.hpp.
PUBLIC_KEY_FILE = ("untrusted comment: minisign public key C6FE6F25FB92C21A\n"
                   "RWQawpL7JW/+xlG5qCk39ZFr4+QajfoExBGaSbPjo5qUEBtgZSn/6W5e\n")
PREHASHED = ("untrusted comment: signature from minisign secret key\n"
             "RUQawpL7JW/+xnPfpa+sE0cvlp/Xo235R/I6IbJ7vmjhWOseOU6tSpkQoGS1BjBa4lobdYlYuA9R5YH2rktxBENf+e1A/kFCPA8=\n"
             "trusted comment: timestamp:1700000000\tfile:velto.tar.gz\n"
             "9AwM8qVvj76I9XNKwWgEEeAkVpNu0h2zKlnVH4LXOSrUPTgHgKWB97p/Y3KLZbDZn6GirG8SWenTj//9ZKIJBw==\n")
LEGACY = ("untrusted comment: signature from minisign secret key\n"
          "RWQawpL7JW/+xs50Dl4gIBpZx8Ah+0/QgscMkrrzEPYk/dOsf+X4hbORNz1rzU1eIkfALimwRXV5Z15cVAIeSYiy9wkoRh7JQQs=\n"
          "trusted comment: timestamp:1700000000\tfile:velto.tar.gz\n"
          "Kmw/FXZl5E0mu6ttRrkN0VwR6KG/f3N6dQXzgMy9Lc4ptlJhR4tuHnNyMz/cXWlTYdEgqiA67ihKzg32c7ORAA==\n")


def minisign():
    b64 = lambda text: base64.b64encode(text.encode()).decode()
    # Mode byte: even, the base64 text as given; odd, the file itself.
    for name, text in {"prehashed": PREHASHED, "legacy": LEGACY}.items():
        write("minisign_signature", name + "_file", "\x01" + text)
        write("minisign_signature", name + "_base64", "\x00" + b64(text))
    write("minisign_signature", "altered_comment", "\x01" + PREHASHED.replace("1700000000", "1700000001"))
    write("minisign_signature", "three_lines", "\x01" + "\n".join(PREHASHED.split("\n")[:3]))
    write("minisign_public_key", "file", "\x01" + PUBLIC_KEY_FILE)
    write("minisign_public_key", "file_base64", "\x00" + b64(PUBLIC_KEY_FILE))
    write("minisign_public_key", "key_line", "\x00" + PUBLIC_KEY_FILE.split("\n")[1])
    write("minisign_public_key", "no_key_line", "\x01untrusted comment: minisign public key C6FE6F25FB92C21A\n")


def tar(entries, compression="gz"):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:" + compression, format=tarfile.PAX_FORMAT) as archive:
        for path, kind, data, mode in entries:
            info = tarfile.TarInfo(path)
            info.mode = mode
            info.mtime = 1700000000
            if kind == "file":
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data.encode()))
                continue
            info.type = {"dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE,
                         "fifo": tarfile.FIFOTYPE}[kind]
            info.linkname = data
            archive.addfile(info)
    return out.getvalue()


def release_tree(version):
    return [
        ("./", "dir", "", 0o755),
        ("velto-install.json", "file", '{"identifier":"com.tryvelto.velto","version":"%s"}' % version, 0o644),
        ("bin", "dir", "", 0o755),
        ("bin/velto", "file", '#!/bin/sh\necho "velto %s"\n' % version, 0o755),
        ("share/velto/notes.txt", "file", "release %s\n" % version, 0o644),
    ]


def update_archive():
    good = release_tree("0.3.0")
    write("update_archive", "release.tar.gz", tar(good))
    write("update_archive", "release.tar", tar(good, ""))
    write("update_archive", "release.tar.xz", tar(good, "xz"))
    write("update_archive", "release.tar.bz2", tar(good, "bz2"))
    with_links = good + [("lib", "dir", "", 0o755), ("lib/libx.so.1", "file", "x", 0o644),
                         ("lib/libx.so", "symlink", "libx.so.1", 0o777),
                         ("share/velto/up.so", "symlink", "../../lib/libx.so", 0o777),
                         ("bin/velto-again", "hardlink", "bin/velto", 0o755), ("bin/setuid", "file", "s", 0o4777)]
    write("update_archive", "links.tar", tar(with_links, ""))
    hostile = {
        "absolute_path": [("/tmp/velto-fuzz-pwned", "file", "x", 0o644)],
        "dot_dot_path": [("bin/../../../outside/pwned", "file", "x", 0o644)],
        "absolute_link": [("share/etc", "symlink", "/etc", 0o777)],
        "escaping_link": [("share/out", "symlink", "../../../outside", 0o777)],
        "write_through_link": [("share/out", "symlink", "../..", 0o777), ("share/out/outside/pwned", "file", "x", 0o644)],
        "chain_of_links": [("self", "symlink", ".", 0o777), ("up", "symlink", "self/..", 0o777),
                           ("up/outside/pwned", "file", "x", 0o644)],
        "escaping_hard_link": [("bin/hl", "hardlink", "../outside/keep.txt", 0o644)],
        "fifo": [("bin/pipe", "fifo", "", 0o644)],
    }
    for name, extra in hostile.items():
        write("update_archive", name + ".tar", tar(good + extra, ""))
    write("update_archive", "other_version.tar", tar(release_tree("0.1.0"), ""))
    write("update_archive", "no_marker.tar", tar([("bin/velto", "file", "#!/bin/sh\n", 0o755)], ""))


def service_bodies():
    # First byte: the route (see kRoutes in fuzz/targets/service_bodies.cpp).
    bodies = [
        (0, {"text": "hola", "target_language": "en"}),
        (0, {"text": "h\u00e9llo \U0001F600\n\"x\"", "target_language": "pt-BR"}),
        (0, {"text": 5, "target_language": "en"}),
        (0, {"text": "x", "target_language": "en us"}),
        (1, {"text": "hi", "target_language": "en", "mode": "both", "style": "casual"}),
        (1, {"text": "hi", "target_language": "en", "mode": "rewrite", "style": "formal"}),
        (1, {"text": "hi", "target_language": "en", "mode": "other", "style": "casual"}),
        (2, {"text": "hola", "target_language": "de"}),
        (3, {"text": "hola", "target_language": "de", "mode": "rewrite", "style": "concise"}),
        (4, {"email": "new@example.com", "password": "secret1", "data": {"full_name": "Ada"}}),
        (4, {"email": "fuzz@example.com", "password": "secret1"}),
        (4, {"email": "bad", "password": "secret1"}),
        (4, {"email": "a@b.co", "password": "x", "data": 5}),
        (5, {"email": "fuzz@example.com", "password": "fuzz-password"}),
        (5, {"email": "FUZZ@example.com", "password": "wrong"}),
        (5, {"email": 1, "password": None}),
        (6, {"refresh_token": "abc"}),
        (7, {"auth_code": "abc", "code_verifier": "x" * 43}),
        (8, {"email": "fuzz@example.com", "type": "signup"}),
        (8, {"email": "fuzz@example.com", "type": "recovery"}),
    ]
    for i, (route, body) in enumerate(bodies):
        write("service_bodies", "%02d" % i, bytes([route]) + json.dumps(body, ensure_ascii=False).encode())
    write("service_bodies", "not_json", b"\x00{\"text\":")
    write("service_bodies", "array", b"\x04[1]")


def auth_query():
    challenge = "a" * 43
    redirect = "http%3A%2F%2F127.0.0.1%3A53682%2Fcallback"
    queries = [
        (0, "provider=google&redirect_to=%s&code_challenge=%s&code_challenge_method=s256" % (redirect, challenge)),
        (0, "redirect_to=http://evil.example/&code_challenge=%s" % challenge),
        (0, "provider=%%3Cscript%%3E&redirect_to=%s&code_challenge=%s" % (redirect, challenge)),
        (1, "redirect_to=%s&code_challenge=%s&code_challenge_method=plain&email=fuzz%%40example.com"
            "&password=fuzz-password" % (redirect, challenge)),
        (2, "redirect_to=%s&code_challenge=%s&code_challenge_method=s256&email=fuzz@example.com&password=wrong"
            % (redirect, challenge)),
        (2, "redirect_to=http://localhost?x=1&code_challenge=%s&email=fuzz@example.com&password=fuzz-password"
            % challenge),
        (3, "token=abc&type=signup&redirect_to=%s" % redirect),
        (3, "token=&type=recovery"),
        (4, "grant_type=password"),
        (4, "grant_type=refresh_token"),
        (4, "grant_type=%00"),
        (5, "scope=local"),
        (5, "scope=everything"),
    ]
    for i, (route, query) in enumerate(queries):
        write("auth_query", "%02d" % i, bytes([route]) + query.encode())


def jwt():
    def b64url(data):
        return base64.urlsafe_b64encode(data.encode()).decode().rstrip("=")
    header = b64url('{"alg":"HS256","typ":"JWT"}')
    write("jwt", "claims", '{"sub":"u1","exp":2000000000,"role":"authenticated","session_id":"s"}')
    write("jwt", "expired_claims", '{"sub":"u1","exp":2000}')
    write("jwt", "none_alg", b64url('{"alg":"none","typ":"JWT"}') + "." + b64url('{"sub":"u1"}') + ".")
    write("jwt", "unsigned", header + "." + b64url('{"sub":"u1"}') + ".AAAA")
    write("jwt", "two_parts", header + "." + b64url('{"sub":"u1"}'))
    write("jwt", "alg_number", b64url('{"alg":1}') + "." + b64url('{"sub":"u1"}') + ".AAAA")


def sway_reply():
    fixtures = os.path.join(os.path.dirname(ROOT), "..", "tests", "wayland", "fixtures")
    for name in sorted(os.listdir(fixtures)):
        if not name.endswith(".json"):
            continue  # hyprland/ holds another compositor's replies
        with open(os.path.join(fixtures, name), "rb") as f:
            write("sway_reply", name.replace(".json", ""), f.read())
    replies = [
        '[{"success": true}]', '[{"success": false, "parse_error": false, "error": "No matching node."}]',
        '[{"success": true}, {"success": false}]', "[]", '{"success": true}', "not json",
        '{"id":1,"nodes":[{"id":4,"type":"workspace","focused":true,"focus":[99],"nodes":[]}]}',
    ]
    for i, text in enumerate(replies):
        write("sway_reply", "reply_%02d" % i, text)


def hyprland_reply():
    fixtures = os.path.join(os.path.dirname(ROOT), "..", "tests", "wayland", "fixtures", "hyprland")
    for name in sorted(os.listdir(fixtures)):
        with open(os.path.join(fixtures, name), "rb") as f:
            write("hyprland_reply", name.replace(".json", ""), f.read())
    replies = [
        "{}", "ok", "Invalid dispatcher", "[]", "0x55e0c6e75980", "0x0", "0xg1", "not json",
        '{"address": "0x1", "at": [0, 0], "size": [10, 10]}',
        '[{"address": 12, "at": [0, 0], "size": [10, 10]}]',
        '[{"id": 0, "name": "DP-1", "width": 1920, "height": 1080, "x": 0, "y": 0, "scale": 0.0, "transform": 1}]',
    ]
    for i, text in enumerate(replies):
        write("hyprland_reply", "reply_%02d" % i, text)


def evdev_stream():
    """The recorded streams of tests/input_devices/streams/, as the target reads them."""
    import struct
    streams = os.path.join(os.path.dirname(ROOT), "..", "tests", "input_devices", "streams")
    for name in sorted(os.listdir(streams)):
        devices, data = {}, b""
        with open(os.path.join(streams, name)) as f:
            for line in f:
                words = line.split("#")[0].split()
                if len(words) < 3 or words[2] == "held":
                    continue
                device = devices.setdefault(words[0], len(devices) % 4)
                if words[2] == "gone":
                    data += struct.pack("<BHHi", 0x80 | device, 0, 0, 0)
                else:
                    data += struct.pack("<BHHi", device, int(words[2], 16), int(words[3], 16), int(words[4]))
        write("evdev_stream", name.replace(".evdev", ""), data)


def upstream_stream():
    """The streamed answers of service/tests/unit/openai_protocol_test.cpp: each model server's dialect."""
    def chunk(delta, finish="null"):
        return ('{"id":"chatcmpl-1","object":"chat.completion.chunk","created":1735000000,"model":"local",'
                '"choices":[{"index":0,"delta":%s,"finish_reason":%s}]}' % (delta, finish))
    usage = '{"choices":[],"usage":{"completion_tokens":2,"prompt_tokens":9,"total_tokens":11}}'
    bodies = {
        "llama_cpp": "data: " + chunk('{"role":"assistant","content":null}') + "\n\ndata: " + chunk('{"content":"Bon"}') +
                     "\n\ndata: " + chunk('{"content":"jour \u00f1"}') + "\n\ndata: " + chunk("{}", '"stop"') +
                     "\n\ndata: " + usage + "\n\ndata: [DONE]\n\n",
        "llama_cpp_error_line": "data: " + chunk('{"content":"a"}') + "\n\n"
                                'error: {"code":500,"message":"the context is full","type":"server_error"}\n\n',
        "ollama": "data: " + chunk('{"role":"assistant","content":"Hal"}') + "\n\ndata: " +
                  chunk('{"role":"assistant","content":""}', '"stop"') + "\n\ndata: [DONE]\n\n",
        "ollama_error": "data: " + chunk('{"role":"assistant","content":"a"}') + "\n\n"
                        'data: {"error":{"message":"model runner crashed","type":"api_error"}}\n\n',
        "crlf_no_space": "data:" + chunk('{"content":"a"}') + "\r\n\r\ndata:[DONE]\r\n\r\n",
        "cr": "data: " + chunk('{"content":"a"}') + "\r\rdata: [DONE]\r\r",
        "comments_and_fields": ": keep-alive\n\nid: 1\nretry: 3000\nevent: message\ndata: " + chunk('{"content":"x"}') +
                               "\n\n: ping\n\n",
        "two_data_lines": 'data: {"choices":[{"index":0,\r\ndata: "delta":{"content":"ab"}}]}\r\n\r\n',
        "no_blank_lines": "data: " + chunk('{"content":"a"}') + "\ndata: " + chunk('{"content":"b"}') + "\ndata: [DONE]",
        "null_and_empty": "data: " + chunk('{"content":null}') + "\n\ndata: " + chunk('{"content":""}') +
                          "\n\ndata: " + chunk('{"content":5}') + "\n\n",
        "error_event": 'event: error\ndata: {"message":"overloaded"}\n\n',
        "cut": "data: " + chunk('{"content":"Bon"}') + "\n\n",
        "after_done": "data: [DONE]\n\ndata: " + chunk('{"content":"late"}') + "\n\n",
        "document": '\n{"object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"Hallo"},'
                    '"finish_reason":"stop"}]}',
        "document_error": '{"error":{"message":"bad model","code":400}}',
        "web_page": "<html><body>Hello</body></html>\n",
    }
    # First byte: the size of the reads (1 to 16).
    for i, (name, body) in enumerate(bodies.items()):
        write("upstream_stream", name, bytes([i % 16]) + body.encode())
    write("upstream_stream", "invalid_utf8_error", b"\x02error: bad \xff\xc3 text\n\n")


if __name__ == "__main__":
    if os.path.isdir(ROOT):
        shutil.rmtree(ROOT)
    for make in (answer_reader, settings, history, service_choice, command_args, page_message, oauth_request, update_manifest, minisign,
                 update_archive, service_bodies, auth_query, jwt, sway_reply, hyprland_reply, evdev_stream, upstream_stream):
        make()
