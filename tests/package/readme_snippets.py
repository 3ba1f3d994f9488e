# SPDX-License-Identifier: MIT
"""Every README example marked `<!-- tested: PATH -->` stands, line for line
(indentation aside), in PATH, a file that the tests build or run: the README
cannot drift from code that works.

    python3 readme_snippets.py SOURCE_DIR
"""
import os
import re
import sys
import unittest

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")


def lines(text):
    return [line.strip() for line in text.splitlines() if line.strip()]


class ReadmeSnippets(unittest.TestCase):
    def test_marked_snippets_are_in_their_files(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        snippets = re.findall(r"<!-- tested: (\S+) -->\n```\w*\n(.*?)```", readme, re.S)
        self.assertGreaterEqual(len(snippets), 4)
        for path, code in snippets:
            with self.subTest(path=path):
                with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
                    source = lines(f.read())
                wanted = lines(code)
                found = any(source[i:i + len(wanted)] == wanted for i in range(len(source) - len(wanted) + 1))
                self.assertTrue(found, f"the README example is not in {path}:\n" + "\n".join(wanted))


if __name__ == "__main__":
    unittest.main()
