"""scripts/check-names on small source trees: what it reports and what it lets pass.

Run: python3 tests/names/check_names_test.py (scripts/suites/06-names.sh runs it).
"""
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts/check-names"

TABLE = {
    "events": {"trigger-inline-mode": "null; key listener -> native", "local-enter": "null; monitor -> page"},
    "commands": {"translate": "async", "get_target_language": "sync"},
    "shellCommands": {"shell:emit": "event, payload -> null"},
}

# Sources that use every name of TABLE through its generated name.
CLEAN = {
    "src/app/a.cpp": """
        #include "velto/names.hpp"
        // "trigger-inline-mode": a comment may name it
        void f(App& app, CommandRegistry& registry) {
          app.events.emit(event::trigger_inline_mode, nullptr);
          registry.add_async(command::translate, params(), [](const CommandCall&) {});
          registry.add_sync(velto::command::get_target_language, params(), h);
          if (cmd == command::shell::emit) return;
          log("translate");  // a one-word name is also an ordinary word
          const char* page = R"(<p>"local-enter"</p>)";
        }
    """,
    "ui/src/page.tsx": """
        import { COMMAND, EVENT } from "./generated/names";
        useAppEvent(EVENT.localEnter, () => {});
        const label = `Failed to emit ${"x"}`; const re = /["']/g;
        invoke(COMMAND.translate);
    """,
    "ui/src/page.test.tsx": 'dispatch("trigger-inline-mode"); callsOf("get_target_language");',
    "ui/src/generated/names.ts": 'export const EVENT = { triggerInlineMode: "trigger-inline-mode" };',
}

CASES = [
    # name, files added to CLEAN (same path: replaced), expected problems (substrings, in order)
    ("clean_tree_passes", {}, []),
    ("event_spelt_out_in_native_code",
     {"src/b.cpp": 'void g(App& app) { app.events.emit("trigger-inline-mode", nullptr); }'},
     ['src/b.cpp:1: "trigger-inline-mode" is spelt out; use its name from velto/names.hpp']),
    ("shell_command_spelt_out_in_a_comparison",
     {"src/b.cpp": 'bool g(const std::string& c) {\n  return c == "shell:emit";\n}'},
     ['src/b.cpp:2: "shell:emit" is spelt out']),
    ("name_spelt_out_in_a_page",
     {"ui/src/other.ts": 'emit("local-enter");'},
     ['ui/src/other.ts:1: "local-enter" is spelt out; use its name from src/generated/names.ts']),
    ("unknown_event_emitted_natively",
     {"src/b.cpp": 'void g(App& app) {\n  app.events.emit(\n      "inline-new-thing", Json("a, b"));\n}'},
     ['src/b.cpp:2: "inline-new-thing" is not in config/names.json']),
    ("unknown_command_registered",
     {"src/b.cpp": 'void g(CommandRegistry& r) { r.add_sync("frobnicate", params(), h); }'},
     ['src/b.cpp:1: "frobnicate" is not in config/names.json']),
    ("unknown_event_listened_to_and_handled",
     {"src/b.cpp": 'void g(App& app) { app.events.listen("x-y", l); handlers["z-z"] = h; }'},
     ['"x-y" is not in config/names.json', '"z-z" is not in config/names.json']),
    ("unknown_event_of_emit_if_current",
     {"src/b.cpp": 'void g(App& app) { emit_if_current(app, tag, "late-piece", Json("text")); }'},
     ['"late-piece" is not in config/names.json']),
    ("payload_literals_are_not_names",
     {"src/b.cpp": 'void g(App& app) { app.events.emit(event::local_enter, "Sign in to use it"); }'}, []),
    ("unused_table_entry",
     {"ui/src/page.tsx": 'invoke(COMMAND.translate);'},
     ['config/names.json: events "local-enter" is used by neither src/ nor ui/src']),
    ("a_longer_name_does_not_count_as_use",
     {"ui/src/page.tsx": 'useAppEvent(EVENT.localEnterLater, h); invoke(COMMAND.translate);'},
     ['events "local-enter" is used by neither']),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as directory:
        root = pathlib.Path(directory)
        (root / "config").mkdir()
        (root / "config/names.json").write_text(json.dumps(TABLE))
        for path, text in files.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        result = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True, text=True)
        return result.returncode, result.stdout.splitlines()[:-1]


class CheckNamesTest(unittest.TestCase):
    def test_cases(self):
        for name, added, expected in CASES:
            with self.subTest(name):
                status, problems = run_check({**CLEAN, **added})
                self.assertEqual(len(problems), len(expected), problems)
                for line, fragment in zip(problems, expected):
                    self.assertIn(fragment, line)
                self.assertEqual(status, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
