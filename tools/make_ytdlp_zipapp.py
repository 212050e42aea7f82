"""Packs the `yt_dlp` package into one Python zip application, the form yt-dlp itself publishes.

  make_ytdlp_zipapp.py PACKAGE_PARENT OUTPUT

PACKAGE_PARENT is the folder that holds `yt_dlp/` (Debian's dist-packages, unpacked). The same
package gives the same bytes at every build: entries sorted, fixed time stamps and modes.

Each module's bytecode for the interpreter that runs this script goes beside its source (as
`name.pyc`, where zipimport looks first; bound to the source by its hash, never by a time): without
it, every start compiles yt-dlp anew, two seconds of a download. Another interpreter's bytecode is
ignored in favour of the source.
"""
import os
import py_compile
import sys
import tempfile
import zipfile

SHEBANG = b"#!/usr/bin/env python3\n"
# The zip's own entry point; nothing beside the archive is put on the import path.
MAIN = b"import yt_dlp\n\nif __name__ == '__main__':\n    yt_dlp.main()\n"
FIXED_TIME = (2000, 1, 1, 0, 0, 0)


def package_files(parent):
    root = os.path.join(parent, "yt_dlp")
    if not os.path.isfile(os.path.join(root, "__init__.py")):
        sys.exit(f"make_ytdlp_zipapp: no yt_dlp package in {parent}")
    files = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in names:
            if name.endswith(".pyc"):
                continue
            path = os.path.join(folder, name)
            files.append((os.path.relpath(path, parent).replace(os.sep, "/"), path))
    return sorted(files)


def bytecode(path, name, scratch):
    compiled = os.path.join(scratch, "module.pyc")
    py_compile.compile(path, cfile=compiled, dfile=name, doraise=True,
                       invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)
    with open(compiled, "rb") as code:
        return code.read()


def entry(name):
    info = zipfile.ZipInfo(name, FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 3
    info.external_attr = 0o100644 << 16
    return info


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    parent, output = sys.argv[1], sys.argv[2]
    partial = output + ".partial"
    with open(partial, "wb") as out:
        out.write(SHEBANG)
        with zipfile.ZipFile(out, "w", compresslevel=9) as archive:
            archive.writestr(entry("__main__.py"), MAIN)
            with tempfile.TemporaryDirectory() as scratch:
                for name, path in package_files(parent):
                    with open(path, "rb") as source:
                        archive.writestr(entry(name), source.read())
                    if name.endswith(".py"):
                        archive.writestr(entry(name + "c"), bytecode(path, name, scratch))
    os.chmod(partial, 0o755)
    os.replace(partial, output)


if __name__ == "__main__":
    main()
