"""What the package's dependencies bring to a system where nothing is installed yet, as apt
resolves them (without recommendations) from this machine's package lists: every library the
application and its helpers load, the Python modules the yt-dlp helper imports, a font with
Chinese that the pages name, xdg-open and the SVG loader GTK's own icons need. Nothing is installed: apt only simulates, with an
empty package status and a cache of its own.

usage: deb_dependencies.py   (TESMAR_DEB: the package; TESMAR_PAGES_DIST: the built pages;
                             TESMAR_SOURCES: the application's sources)
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

DEB = os.environ.get("TESMAR_DEB", "")
PAGES = os.environ.get("TESMAR_PAGES_DIST", "")
SOURCES = os.environ.get("TESMAR_SOURCES", "")
PYTHON3 = "/usr/bin/python3"
# The fonts with Chinese the package depends on (one of them), and the family each brings.
CHINESE_FONTS = {"fonts-noto-cjk": "Noto Sans CJK SC", "fonts-wqy-microhei": "WenQuanYi Micro Hei",
                 "fonts-wqy-zenhei": "WenQuanYi Zen Hei"}
GENERIC_FAMILIES = {"serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "ui-sans-serif",
                    "ui-serif", "ui-monospace", "ui-rounded", "emoji", "math", "fangsong"}
# What the yt-dlp helper imports from Debian's interpreter: certificates for TLS, Brotli-encoded
# answers, AES for encrypted streams, the desktop keyring that holds Chrome's cookie key.
HELPER_MODULES = ("certifi", "brotli", "Cryptodome", "secretstorage")


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=True, **options).stdout


def holders(*patterns):
    """{path: packages of this machine that hold it} for the paths matching dpkg's `patterns`."""
    found = subprocess.run(["dpkg-query", "--search", *patterns], capture_output=True, text=True)
    paths = {}
    for line in found.stdout.splitlines():
        packages, _, path = line.partition(": ")
        if path.startswith("/"):
            paths.setdefault(path, set()).update(package.split(":")[0] for package in packages.split(", "))
    return paths


def owning_packages(path):
    return holders(path).get(path, set())


def linked_libraries(program):
    """The libraries an ELF file names as needed, or nothing for any other file."""
    dynamic = subprocess.run(["readelf", "--dynamic", program], capture_output=True, text=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))


def opened_libraries():
    """The libraries the application opens itself when it first needs them: the compiler builds such
    short names in place, so the executable does not hold them as text; its sources do."""
    names = set()
    for folder, _, files in os.walk(SOURCES):
        for name in files:
            if name.endswith((".cpp", ".h")):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    names |= set(re.findall(r'SharedLibrary::open\("([^"]+)"\)', f.read()))
    return names


def font_families(sheet, prop):
    """The families of a custom font property of a built style sheet, in their order."""
    with open(os.path.join(PAGES, "assets", sheet), encoding="utf-8") as f:
        found = re.search(re.escape(prop) + r"\s*:\s*([^;}]+)", f.read())
    if not found:
        raise AssertionError("%s declares no %s" % (sheet, prop))
    return [family.strip().strip("\"'") for family in found.group(1).split(",")]


class EmptySystem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="tesmar-deb-deps-")
        subprocess.run(["dpkg-deb", "-x", DEB, cls.tree], check=True)
        cls.closure = cls.resolve()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tree, ignore_errors=True)

    @classmethod
    def resolve(cls):
        """The packages apt would install for the package on a system with none installed."""
        state = os.path.join(cls.tree, ".apt")
        os.makedirs(os.path.join(state, "cache", "archives", "partial"))
        status = os.path.join(state, "status")
        open(status, "w").close()
        options = ["-o", "Dir::State::status=" + status,
                   "-o", "Dir::State::extended_states=" + os.path.join(state, "extended_states"),
                   "-o", "Dir::Cache=" + os.path.join(state, "cache"), "-o", "Dir::Cache::pkgcache=",
                   "-o", "Dir::Cache::srcpkgcache=",
                   "-o", "Debug::NoLocking=true", "-o", "APT::Get::List-Cleanup=false"]
        simulated = subprocess.run(["apt-get", "install", "--simulate", "--quiet", "--no-install-recommends",
                                    *options, os.path.abspath(DEB)], capture_output=True, text=True,
                                   env={**os.environ, "LC_ALL": "C"})
        if simulated.returncode != 0:
            raise AssertionError("apt cannot resolve the package's dependencies from this machine's package lists "
                                 "(run apt-get update if they are missing):\n" + simulated.stdout + simulated.stderr)
        return set(re.findall(r"^Inst (\S+)", simulated.stdout, re.MULTILINE))

    def test_everything_resolves_from_the_package_itself_down(self):
        self.assertIn("tesmar", self.closure)
        self.assertIn("libc6", self.closure)  # really from nothing: not even the C library counts as there

    def test_every_library_the_application_and_its_helpers_load_comes_with_it(self):
        # Those the application opens when first needed (libcurl, libcrypto) dpkg-shlibdeps does
        # not see.
        programs = os.path.join(self.tree, "usr/lib/tesmar")
        names = opened_libraries()
        for name in os.listdir(programs):
            names |= linked_libraries(os.path.join(programs, name))
        self.assertLessEqual({"libcurl.so.4", "libcrypto.so.3", "libgtk-3.so.0", "libavcodec.so.59"}, names)
        found = holders(*("*/" + soname for soname in names))
        for soname in sorted(names):
            with self.subTest(soname):
                packages = set().union(*(held for path, held in found.items() if os.path.basename(path) == soname))
                self.assertTrue(packages, "no package of this machine holds " + soname)
                self.assertTrue(packages & self.closure, "%s (%s) is not among them" % (soname, ", ".join(packages)))

    def test_the_python_modules_the_ytdlp_helper_imports_come_with_it(self):
        helper = [name for name in os.listdir(os.path.join(self.tree, "usr/lib/tesmar")) if name.startswith("yt-dlp-")]
        self.assertEqual(len(helper), 1)
        reported = subprocess.run([PYTHON3, "-I", "-X", "utf8", os.path.join(self.tree, "usr/lib/tesmar", helper[0]),
                                   "--verbose", "--no-plugin-dirs", "--ignore-config"],
                                  capture_output=True, text=True, cwd=self.tree).stderr
        libraries = re.search(r"Optional libraries: (.*)", reported)
        self.assertTrue(libraries, reported)
        for interpreter in (PYTHON3, os.path.realpath(PYTHON3)):
            self.assertTrue(owning_packages(interpreter) & self.closure, interpreter)
        for module in HELPER_MODULES:
            with self.subTest(module):
                self.assertRegex(libraries.group(1), r"\b%s-" % module, "the helper does not import it here")
                # A package's folder, or a module's own file.
                location = run(PYTHON3, "-I", "-c", "import os, %s as m; f = m.__file__; "
                               "print(os.path.dirname(f) if os.path.basename(f) == '__init__.py' else f)"
                               % module).strip()
                packages = owning_packages(location)
                self.assertTrue(packages & self.closure, "%s (%s) is not among them" % (location, ", ".join(packages)))

    def test_a_font_with_chinese_that_both_pages_name_before_the_generic_families(self):
        fonts = [package for package in CHINESE_FONTS if package in self.closure]
        self.assertEqual(len(fonts), 1, "one font with Chinese, not %s" % fonts)
        family = CHINESE_FONTS[fonts[0]]
        for sheet, prop in (("main-i9J0k1L2.css", "--font"), ("prompt-m3N4o5P6.css", "--font-sans")):
            with self.subTest(sheet):
                families = font_families(sheet, prop)
                self.assertIn(family, families)
                first_generic = min(i for i, name in enumerate(families) if name in GENERIC_FAMILIES)
                self.assertLess(families.index(family), first_generic, families)

    def test_xdg_open_is_there_to_show_a_folder_where_no_file_manager_answers_on_the_bus(self):
        self.assertTrue(owning_packages("/usr/bin/xdg-open") & self.closure)
        # Outside a desktop it knows, xdg-open asks file(1) what the path is, and opens nothing without it.
        self.assertTrue(owning_packages("/usr/bin/file") & self.closure, "file(1), which xdg-open needs there")

    def test_gtk_can_read_its_own_svg_icons(self):
        # The tray menu's check mark and the file chooser's icons are SVG files of GTK's theme.
        loaders = holders("*/gdk-pixbuf-2.0/*/loaders/libpixbufloader-svg.so")
        self.assertTrue(loaders, "no package of this machine holds gdk-pixbuf's SVG loader")
        self.assertTrue(set().union(*loaders.values()) & self.closure, "the SVG loader (%s) is not among them"
                        % ", ".join(sorted(set().union(*loaders.values()))))


if __name__ == "__main__":
    unittest.main(verbosity=2)
