"""The built cp850toutf8.exe read back as Windows would: its version resource (what Properties ->
Details shows), its embedded manifest, its sections and the DLLs it imports."""

import os
import re
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from pe_resources import RT_MANIFEST, RT_VERSION, PeFile, version_info

REPO = Path(__file__).resolve().parents[2]
EXE = Path(os.environ.get("CP850_EXE", REPO / "build/windows/cp850toutf8.exe"))
VERSION = os.environ.get("CP850_VERSION", "")
OBJDUMP = os.environ.get("OBJDUMP", "x86_64-w64-mingw32-objdump")

# The ids that the manifest names, from Windows 7 to Windows 10 and 11.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}
# Part of every Windows since the program's oldest supported one.
SYSTEM_DLLS = {"ntdll.dll", "advapi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll"}


def local_name(tag):
    return tag.rsplit("}", 1)[-1]


class ExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not EXE.exists():
            raise unittest.SkipTest(f"{EXE} is not built")
        if not re.fullmatch(r"\d+\.\d+\.\d+", VERSION):
            raise AssertionError(f"CP850_VERSION is {VERSION!r}, not CMake's x.y.z")
        cls.pe = PeFile(EXE.read_bytes())
        cls.resources = cls.pe.resources()
        cls.quad = tuple(int(part) for part in VERSION.split(".")) + (0,)

    def resource(self, kind):
        found = [data for (type_, name, _), data in self.resources.items()
                 if type_ == kind and name == 1]
        self.assertEqual(len(found), 1, f"resources of type {kind} with id 1: {len(found)}")
        return found[0]

    def test_version_resource_shows_cmakes_version_and_the_product(self):
        info = version_info(self.resource(RT_VERSION))
        self.assertEqual(info["file_version"], self.quad)
        self.assertEqual(info["product_version"], self.quad)
        # Explorer shows the string table that the translation names, and no other.
        self.assertEqual(len(info["translations"]), 1, info["translations"])
        language, code_page = info["translations"][0]
        table = f"{language:04X}{code_page:04X}"
        self.assertIn(table, info["strings"], f"no string table for translation {table}")
        strings = info["strings"][table]
        self.assertEqual(strings.get("FileVersion"), VERSION)
        self.assertEqual(strings.get("ProductVersion"), VERSION)
        self.assertEqual(strings.get("ProductName"), "cp850toutf8")
        self.assertEqual(strings.get("OriginalFilename"), "cp850toutf8.exe")
        self.assertTrue(strings.get("CompanyName"), strings)
        # The program's own words in Catalan, accents and all: the resource compiler reads the
        # template as UTF-8.
        self.assertIn("de la pàgina de codis 850 a UTF-8", strings.get("FileDescription", ""))
        self.assertIn("2026 the cp850toutf8 developers", strings.get("LegalCopyright", ""))
        self.assertTrue(strings.get("LegalCopyright", "").endswith("Llicència MIT."), strings)

    def test_manifest_runs_as_invoker_on_windows_7_to_11_without_a_code_page(self):
        manifest = ElementTree.fromstring(self.resource(RT_MANIFEST))
        elements = list(manifest.iter())
        levels = [e.get("level") for e in elements if local_name(e.tag) == "requestedExecutionLevel"]
        self.assertEqual(levels, ["asInvoker"])
        systems = [e.get("Id") for e in elements if local_name(e.tag) == "supportedOS"]
        self.assertEqual(sorted(systems), sorted(SUPPORTED_OS))
        self.assertEqual([e for e in elements if local_name(e.tag) == "activeCodePage"], [])
        descriptions = [e.text for e in elements if local_name(e.tag) == "description"]
        strings = next(iter(version_info(self.resource(RT_VERSION))["strings"].values()))
        self.assertEqual(descriptions, [strings.get("FileDescription")])
        identity = [e for e in elements if local_name(e.tag) == "assemblyIdentity"]
        self.assertEqual([e.get("version") for e in identity], [".".join(map(str, self.quad))])

    def test_no_debug_sections_and_only_system_dlls(self):
        headers = subprocess.run([OBJDUMP, "-h", str(EXE)], check=True, capture_output=True,
                                 text=True).stdout
        sections = re.findall(r"^\s*\d+\s+(\S+)", headers, re.MULTILINE)
        self.assertIn(".rsrc", sections)
        self.assertEqual([s for s in sections if s.startswith(".debug")], [], sections)
        imports = subprocess.run([OBJDUMP, "-p", str(EXE)], check=True, capture_output=True,
                                 text=True).stdout
        dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", imports)}
        self.assertTrue(dlls, "no imports found")
        self.assertLessEqual(dlls, SYSTEM_DLLS)

    def test_readme_names_the_package_of_this_version(self):
        package = f"dist/cp850toutf8-{VERSION}-win64.zip"
        for page in ["README.md", "docs/deployment.md"]:
            text = (REPO / page).read_text(encoding="utf-8")
            self.assertTrue(package in text, f"{page} does not name {package}")
        installer = f"msiexec /i cp850toutf8-{VERSION}-win64.msi"
        self.assertIn(installer, (REPO / "docs/deployment.md").read_text(encoding="utf-8"))


if __name__ == "__main__":
    unittest.main()
