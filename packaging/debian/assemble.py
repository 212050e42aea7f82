"""Puts the built application into the package tree (called by debian/rules).

  assemble.py PACKAGE_ROOT EXECUTABLE BUILD_DIR
  assemble.py --check PACKAGE_ROOT BUILD_DIR    the helpers in the tree still match the manifest

The executable goes to /usr/lib/tesmar with the "deb" bundle marker written into it; beside it the
update service that the build put beside the executable, and every helper that the build staged
and listed in its manifest, checked against the manifest's digest; the service's activation file
and bus policy, the polkit action it asks about, the desktop entry and the AppStream metainfo (the
man page and the service's systemd unit are dh's). The logo
mark becomes hicolor icons (the SVG and PNG sizes rendered here). The copyright file gets a
paragraph a helper, with its manifest licence, and the helpers' run-time needs beyond their
shared libraries (debian/helper-depends) become ${tesmar:HelperDepends}.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys

APP_ID = "app.tesmar.desktop"
UPDATE_SERVICE = "tesmar-update-service"
UPDATE_SERVICE_NAME = APP_ID + ".UpdateInstaller"
POLKIT_POLICY = APP_ID + ".install-update.policy"
MARKER = b"__TESMAR_BUNDLE_TYPE__="
MARKER_FIELD = 16
BUNDLE_TYPES = (b"nsis", b"msi", b"deb", b"rpm", b"appimage", b"unknown")
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)

# Licence of a helper (its manifest "license") -> the stand-alone paragraph's text.
COMMON_LICENSES = {
    "GPL-2.0-or-later": "GPL-2",
    "GPL-3.0-or-later": "GPL-3",
    "LGPL-2.1-or-later": "LGPL-2.1",
    "LGPL-3.0-or-later": "LGPL-3",
}
LICENSE_TEXTS = {
    "MIT": """Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:
.
The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.
.
THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN
THE SOFTWARE.""",
    "Unlicense": """This is free and unencumbered software released into the public domain.
.
Anyone is free to copy, modify, publish, use, compile, sell, or distribute
this software, either in source code form or as a compiled binary, for any
purpose, commercial or non-commercial, and by any means.
.
In jurisdictions that recognize copyright laws, the author or authors of this
software dedicate any and all copyright interest in the software to the public
domain. We make this dedication for the benefit of the public at large and to
the detriment of our heirs and successors. We intend this dedication to be an
overt act of relinquishment in perpetuity of all present and future rights to
this software under copyright law.
.
THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN
ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION
WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
.
For more information, please refer to <https://unlicense.org/>""",
}


def fail(message):
    sys.exit("assemble.py: " + message)


def install(source, target, mode):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(source, target)
    os.chmod(target, mode)


def write_bundle_marker(executable, bundle_type):
    """Writes the bundle type over the field after the one marker, padded with NUL bytes."""
    with open(executable, "rb") as f:
        data = bytearray(f.read())
    at = data.find(MARKER)
    if at < 0 or data.find(MARKER, at + 1) >= 0:
        fail("%s holds %s bundle markers, not one" % (executable, "no" if at < 0 else "several"))
    start = at + len(MARKER)
    field = bytes(data[start:start + MARKER_FIELD])
    if field.rstrip(b"\0") not in BUNDLE_TYPES:
        fail("the bundle marker of %s is followed by %r" % (executable, field))
    data[start:start + MARKER_FIELD] = bundle_type.ljust(MARKER_FIELD, b"\0")
    with open(executable, "wb") as f:
        f.write(data)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def helper_depends(table_path, kinds):
    depends = []
    with open(table_path, encoding="utf-8") as table:
        for line in table:
            line = line.strip()
            if line and not line.startswith("#"):
                kind, _, needs = line.partition(":")
                if kind.strip() in kinds:
                    depends += [need.strip() for need in needs.split(",") if need.strip()]
    return ", ".join(dict.fromkeys(depends))


def license_paragraph(name):
    if name in COMMON_LICENSES:
        path = "/usr/share/common-licenses/" + COMMON_LICENSES[name]
        body = "On Debian systems, the complete text of this licence can be found in\n%s." % path
    elif name in LICENSE_TEXTS:
        body = LICENSE_TEXTS[name]
    else:
        fail("no licence text known for %r: add it to debian/assemble.py" % name)
    return "License: %s\n%s\n" % (name, "\n".join(" " + line for line in body.splitlines()))


def manifest_helpers(build_dir):
    with open(os.path.join(build_dir, "src/binaries/binary-manifest.json"), encoding="utf-8") as f:
        return json.load(f)["binaries"]


def check_helpers(folder, helpers, advice):
    for helper in helpers:
        path = os.path.join(folder, helper["fileName"])
        if sha256(path) != helper["sha256"].lower():
            fail("%s is not the file the manifest names; %s" % (path, advice))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--check":
        root, build_dir = sys.argv[2:4]
        check_helpers(os.path.join(root, "usr/lib/tesmar"), manifest_helpers(build_dir), "a packaging step changed it")
        return
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    root, executable, build_dir = sys.argv[1:4]
    here = os.path.dirname(os.path.abspath(__file__))
    top = os.path.dirname(here)
    lib = os.path.join(root, "usr/lib/tesmar")

    install(executable, os.path.join(lib, "tesmar"), 0o755)
    write_bundle_marker(os.path.join(lib, "tesmar"), b"deb")
    # The activation file names it by this path.
    install(os.path.join(os.path.dirname(executable), UPDATE_SERVICE), os.path.join(lib, UPDATE_SERVICE), 0o755)

    helpers = manifest_helpers(build_dir)
    check_helpers(os.path.join(build_dir, "bin"), helpers, "build again")
    for helper in helpers:
        install(os.path.join(build_dir, "bin", helper["fileName"]), os.path.join(lib, helper["fileName"]), 0o755)

    share = os.path.join(root, "usr/share")
    install(os.path.join(top, APP_ID + ".desktop"), os.path.join(share, "applications", APP_ID + ".desktop"), 0o644)
    install(os.path.join(top, APP_ID + ".metainfo.xml"), os.path.join(share, "metainfo", APP_ID + ".metainfo.xml"),
            0o644)
    install(os.path.join(top, POLKIT_POLICY), os.path.join(share, "polkit-1/actions", POLKIT_POLICY), 0o644)
    install(os.path.join(top, UPDATE_SERVICE_NAME + ".service"),
            os.path.join(share, "dbus-1/system-services", UPDATE_SERVICE_NAME + ".service"), 0o644)
    install(os.path.join(top, UPDATE_SERVICE_NAME + ".conf"),
            os.path.join(share, "dbus-1/system.d", UPDATE_SERVICE_NAME + ".conf"), 0o644)
    icons = os.path.join(share, "icons/hicolor")
    svg = os.path.join(top, "tesmar.svg")
    install(svg, os.path.join(icons, "scalable/apps", APP_ID + ".svg"), 0o644)
    for size in ICON_SIZES:
        png = os.path.join(icons, "%dx%d/apps" % (size, size), APP_ID + ".png")
        os.makedirs(os.path.dirname(png), exist_ok=True)
        subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), "--output", png, svg], check=True)

    with open(os.path.join(here, "copyright.in"), encoding="utf-8") as f:
        copyright_text = f.read()
    licences = []
    for helper in helpers:
        copyright_text += ("\nFiles: usr/lib/tesmar/%s\nCopyright: the %s authors\nLicense: %s\nComment: %s %s, "
                           "staged from Debian's packages; upstream %s\n"
                           % (helper["fileName"], helper["kind"], helper["license"], helper["kind"],
                              helper["version"], helper["sourceUrl"]))
        licences.append(helper["license"])
    for name in dict.fromkeys(licences):
        copyright_text += "\n" + license_paragraph(name)
    with open(os.path.join(here, "copyright"), "w", encoding="utf-8") as f:
        f.write(copyright_text)

    depends = helper_depends(os.path.join(here, "helper-depends"), {helper["kind"] for helper in helpers})
    with open(os.path.join(here, "tesmar.substvars"), "a", encoding="utf-8") as f:
        f.write("tesmar:HelperDepends=%s\n" % depends)


if __name__ == "__main__":
    main()
