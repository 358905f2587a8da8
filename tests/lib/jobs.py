"""Job trees for the end-to-end suites: pages in code page 858 with Catalan text, the entries of a
tree (which the listing shows, which are read-only), and a test case with a job of its own, its
TEMP, a current directory and a tree outside the job."""

import shutil
from dataclasses import dataclass

from harness import REAL_COMSPEC, EndToEndCase, run_program, windows_path

DECLARATION = '<meta http-equiv="Content-Type" content="text/html; charset=ibm850">'
CATALAN = [
    "<p>L'àvia va llegir el diari a la plaça: «Què és això?»</p>",
    "<p>Col·lecció d'il·lusions: àèéíïòóúüç ÀÈÉÍÏÒÓÚÜÇ</p>",
    "<pre>┌────────┬─────────┐",
    "│ Preu   │ 12,50 € │",
    "╚════════╩═════════╝</pre>",
]


def page(title, *body, declaration=DECLARATION, encoding="cp858"):
    lines = ["<!DOCTYPE html>", '<html lang="ca">', "<head>", declaration,
             f"<title>{title}</title>", "</head>", "<body>", *body, "</body>", "</html>", ""]
    return "\r\n".join(lines).encode(encoding)


@dataclass
class Entry:
    path: str  # relative to the job root
    content: bytes
    listed: bool = True  # matched by DOCUMENT\*.HTM below the job root
    read_only: bool = False


def write_tree(job, entries):
    for entry in entries:
        path = job / entry.path
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(entry.content)
    for entry in entries:
        if entry.read_only:
            # Wine shows a file without write permission as one with the read-only attribute.
            (job / entry.path).chmod(0o444)


class JobCase(EndToEndCase):
    """A job tree at <dir>/work/job with an empty TEMP, a current directory and a tree beside it
    that lies outside the job root; the whole of <dir>/work is checked after every run."""

    TREE = []

    def setUp(self):
        super().setUp()
        self.work = self.base / "work"
        self.spy_log = self.base / "interpreter.log"
        self.prepare_work()

    def prepare_work(self):
        shutil.rmtree(self.work, ignore_errors=True)
        self.spy_log.unlink(missing_ok=True)
        self.job, self.temp, self.cwd = self.make_dirs("work/job", "work/temp", "work/cwd")
        outside = [Entry("DOCUMENT/fora.htm", page("Fora de la feina", *CATALAN))]
        write_tree(self.work / "fora-de-la-feina", outside)
        write_tree(self.job, self.TREE)
        self.original = {e.path: e.content for e in self.TREE}

    def settings(self, **changes):
        values = {"JOBROOT": windows_path(self.job, trailing_separator=True),
                  "TEMP": windows_path(self.temp), "COMSPEC": REAL_COMSPEC}
        values.update(changes)
        return values

    def spy_environment(self, **extra):
        return {"E2E_SPY_LOG": windows_path(self.spy_log), **extra}

    def logged_command_lines(self):
        if not self.spy_log.exists():
            return []
        return self.spy_log.read_text(encoding="utf-8").splitlines()

    def run_job(self, console=True, settings=None, extra_env=None, log=None):
        return run_program(settings or self.settings(), self.cwd, console, extra_env, log=log)

    def expected_files(self, contents):
        return {"job/" + path: data for path, data in contents.items()}

    def listed_paths(self, entries):
        """The paths the listing shows: files only, no folder named like a document."""
        return sorted(windows_path(self.job / e.path) for e in entries if e.listed)
