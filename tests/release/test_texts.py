"""The package's texts for Windows users (LLEGEIX-ME.txt in Catalan, README.txt in English) name
every line a run may end with, and every reason and cause it gives under them, exactly as the
program words them: a user who reads a line in a log finds it in the texts, with what to do."""

import unittest
from pathlib import Path

from texts import message_texts

REPO = Path(__file__).resolve().parents[2]
TEXTS = [REPO / "release/LLEGEIX-ME.txt.in", REPO / "release/README.txt.in"]


class PackageTextsTest(unittest.TestCase):
    def test_every_message_reason_and_cause_is_in_both_texts(self):
        texts = message_texts()
        # The summary's own lines and a few reasons at least: the extraction works.
        for known in ("Convertits correctament", "No s'han pogut convertir",
                      "només de lectura", "No existeix la carpeta"):
            self.assertIn(known, texts)
        for path in TEXTS:
            body = " ".join(path.read_text("utf-8").split())
            with self.subTest(text=path.name):
                missing = sorted(t for t in texts if " ".join(t.split()) not in body)
                self.assertEqual(missing, [])


if __name__ == "__main__":
    unittest.main()
