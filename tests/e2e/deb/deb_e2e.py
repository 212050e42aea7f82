"""The Debian package: what it holds, a copy of its tree that runs wherever it is unpacked, and
a real update from one installed package to the next through the application's own updater and
the package's update service, which a system bus of the test's own starts (SystemBus).

Environment (set by CMakeLists.txt): TESMAR_DEB the package scripts/package.sh built from this
build; TESMAR_DEB_RELEASES the folder with the update test's two releases, 0.1.4 and 0.1.5, whose
executables trust the key in TESMAR_DEB_KEY_DIR; TESMAR_DEB_MANIFEST the build's helper manifest.
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from xml.etree import ElementTree

from selenium.webdriver.common.by import By

from tesmar_e2e import (SCENARIO, AppTestCase, SystemBus, process_status, run_in_own_mount_namespace, run_scenario,
                        scenario, wait_for)

DEB = os.environ.get("TESMAR_DEB", "")
RELEASES = os.environ.get("TESMAR_DEB_RELEASES", "")
KEY_DIR = os.environ.get("TESMAR_DEB_KEY_DIR", "")
MANIFEST = os.environ.get("TESMAR_DEB_MANIFEST", "")
ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
INSTALLED = "/usr/lib/tesmar/tesmar"
UPDATE_SERVICE = "/usr/lib/tesmar/tesmar-update-service"
UPDATE_SERVICE_NAME = "app.tesmar.desktop.UpdateInstaller"
POLICY = "app.tesmar.desktop.install-update.policy"
# Where the update service copies a package to check and install it.
SERVICE_COPIES = "/var/cache/tesmar"
# The feed key of a copy installed from a Debian package on this machine.
DEB_KEY = "linux-%s-deb" % {"amd64": "x86_64", "arm64": "aarch64"}.get(ARCH, ARCH)
# Written before the test installs the package; the clean-up test purges only what it installed.
INSTALLED_BY_TEST = "/var/tmp/tesmar-deb-update-test-installed"


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "--field", deb, field], capture_output=True, text=True,
                          check=True).stdout.strip()


def installed_version():
    """The version dpkg has installed, or None."""
    found = subprocess.run(["dpkg-query", "--show", "--showformat=${db:Status-Status} ${Version}", "tesmar"],
                           capture_output=True, text=True)
    status, _, version = found.stdout.partition(" ")
    return version if found.returncode == 0 and status == "installed" else None


def purge():
    subprocess.run(["dpkg", "--purge", "tesmar"], capture_output=True)
    if os.path.exists(INSTALLED_BY_TEST):
        os.remove(INSTALLED_BY_TEST)


def bundle_marker(executable):
    with open(executable, "rb") as f:
        data = f.read()
    at = data.index(b"__TESMAR_BUNDLE_TYPE__=") + len(b"__TESMAR_BUNDLE_TYPE__=")
    return data[at:at + 16]


def unpack(deb):
    folder = tempfile.mkdtemp(prefix="tesmar-deb-tree-")
    subprocess.run(["dpkg-deb", "-x", deb, folder], check=True)
    return folder


@scenario("contents")
class Contents(unittest.TestCase):
    def test_the_package_holds_the_application_its_helpers_and_its_desktop_files(self):
        listed = subprocess.run(["dpkg-deb", "--contents", DEB], capture_output=True, text=True, check=True).stdout
        paths = {line.split()[5].lstrip(".") for line in listed.splitlines()}
        with open(MANIFEST, encoding="utf-8") as f:
            helpers = json.load(f)["binaries"]
        self.assertLessEqual({"yt-dlp", "ffmpeg", "ffprobe"}, {h["kind"] for h in helpers})
        expected = {"/usr/lib/tesmar/tesmar", "/usr/bin/tesmar", UPDATE_SERVICE, "/usr/share/polkit-1/actions/" + POLICY,
                    "/usr/share/dbus-1/system-services/%s.service" % UPDATE_SERVICE_NAME,
                    "/usr/share/dbus-1/system.d/%s.conf" % UPDATE_SERVICE_NAME,
                    "/lib/systemd/system/tesmar-update.service",
                    "/usr/share/applications/app.tesmar.desktop.desktop",
                    "/usr/share/metainfo/app.tesmar.desktop.metainfo.xml",
                    "/usr/share/icons/hicolor/scalable/apps/app.tesmar.desktop.svg",
                    "/usr/share/doc/tesmar/copyright", "/usr/share/doc/tesmar/changelog.gz",
                    "/usr/share/man/man1/tesmar.1.gz"}
        expected |= {"/usr/lib/tesmar/" + h["fileName"] for h in helpers}
        expected |= {"/usr/share/icons/hicolor/%dx%d/apps/app.tesmar.desktop.png" % (n, n)
                     for n in (16, 24, 32, 48, 64, 128, 256, 512)}
        self.assertEqual(expected - paths, set())
        link = [line for line in listed.splitlines() if line.endswith("./usr/bin/tesmar -> ../lib/tesmar/tesmar")]
        self.assertEqual(len(link), 1, listed)

        tree = unpack(DEB)
        self.addCleanup(shutil.rmtree, tree)
        self.assertEqual(bundle_marker(tree + INSTALLED), b"deb" + b"\0" * 13)
        self.assertTrue(os.access(tree + UPDATE_SERVICE, os.X_OK))
        # The system bus starts the update service, as root, and only root may own its name.
        with open(tree + "/usr/share/dbus-1/system-services/%s.service" % UPDATE_SERVICE_NAME, encoding="utf-8") as f:
            activation = [line for line in f.read().splitlines() if line and not line.startswith("#")]
        self.assertEqual(activation, ["[D-BUS Service]", "Name=" + UPDATE_SERVICE_NAME, "Exec=" + UPDATE_SERVICE,
                                      "User=root", "SystemdService=tesmar-update.service"])
        policy = ElementTree.parse(tree + "/usr/share/dbus-1/system.d/%s.conf" % UPDATE_SERVICE_NAME).getroot()
        owners = [(p.attrib, [a.attrib for a in p]) for p in policy.findall("policy") if p.find("allow[@own]") is not None]
        self.assertEqual(owners, [({"user": "root"}, [{"own": UPDATE_SERVICE_NAME}])])
        # The password dialog says what it authorises, in English and Chinese; the service asks.
        action = ElementTree.parse(tree + "/usr/share/polkit-1/actions/" + POLICY).getroot().find("action")
        self.assertEqual(action.get("id"), "app.tesmar.desktop.install-update")
        self.assertEqual(action.findall("annotate"), [])
        lang = "{http://www.w3.org/XML/1998/namespace}lang"
        for element in ("description", "message"):
            texts = {e.get(lang): e.text for e in action.findall(element)}
            self.assertEqual(set(texts), {None, "zh_CN"}, element)
            self.assertIn("Tesmar", texts[None])
            self.assertIn("Tesmar 视频助手", texts["zh_CN"])
        self.assertEqual([d.text for d in action.find("defaults")], ["auth_admin"] * 3)
        for helper in helpers:
            with open(tree + "/usr/lib/tesmar/" + helper["fileName"], "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest(), helper["sha256"], helper["fileName"])
        with open(tree + "/usr/share/doc/tesmar/copyright", encoding="utf-8") as f:
            copyright_text = f.read()
        for helper in helpers:
            self.assertIn("Files: usr/lib/tesmar/%s\n" % helper["fileName"], copyright_text)
            self.assertIn("License: %s\n" % helper["license"], copyright_text)

        depends = deb_field(DEB, "Depends")
        for needed in ("python3", "libavcodec", "libwebkit2gtk-4.1-0", "libgtk-3-0"):
            self.assertIn(needed, depends)
        self.assertEqual(deb_field(DEB, "Package"), "tesmar")
        self.assertEqual(deb_field(DEB, "Architecture"), ARCH)

        desktop = tree + "/usr/share/applications/app.tesmar.desktop.desktop"
        subprocess.run(["desktop-file-validate", desktop], check=True)
        with open(desktop, encoding="utf-8") as f:
            entry = f.read().splitlines()
        for line in ("Categories=AudioVideo;Network;", "Name=Tesmar", "Exec=tesmar", "Icon=app.tesmar.desktop"):
            self.assertIn(line, entry)
        self.assertTrue([line for line in entry if line.startswith("Name[zh_CN]=")])
        self.assertTrue([line for line in entry if line.startswith("Comment[zh_CN]=")])
        self.assertTrue([line for line in entry if line.startswith("Comment=")])
        metainfo = tree + "/usr/share/metainfo/app.tesmar.desktop.metainfo.xml"
        subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], check=True, capture_output=True)
        icon = tree + "/usr/share/icons/hicolor/48x48/apps/app.tesmar.desktop.png"
        png = subprocess.run(["identify", "-format", "%w %h", icon], capture_output=True, text=True, check=True).stdout
        self.assertEqual(png, "48 48")


@scenario("unpacked")
class UnpackedTree(AppTestCase):
    """The package's tree unpacked anywhere: the helpers are found beside the executable."""

    media_site = True
    start_app_at_setup = False

    def test_an_unpacked_copy_of_the_package_downloads_from_the_media_site(self):
        tree = unpack(DEB)
        self.addCleanup(shutil.rmtree, tree)
        self.app = self.start_app(extra_env=self.app_env, program=tree + INSTALLED)
        self.assertTrue(self.app.wait_for_page("#tesmar-title"))
        link = self.site.add_page("packaged.html", "打包的视频")
        self.app.capture_events("task-event")
        kind, task_id = self.invoke("start_download", {"request": {
            "url": link, "audioOnly": False, "outDir": self.app.downloads, "useBrowserCookies": False}})
        self.assertEqual(kind, "ok", task_id)
        states = wait_for(lambda: [e["state"] for e in self.app.events("task-event")
                                   if e["id"] == task_id and e.get("state") not in (None, "running")], timeout=120)
        self.assertEqual(states, ["succeeded"], self.app.events("task-event"))
        done = [e for e in self.app.events("task-event") if e["id"] == task_id and e["type"] == "done"]
        self.assertEqual(os.path.dirname(done[0]["path"]), self.app.downloads)
        self.assertTrue(os.path.getsize(done[0]["path"]) > 0)
        self.assertEqual(os.readlink("/proc/%d/exe" % self.app.pid), tree + INSTALLED)


def sign(data):
    """Base64 of the minisign signature of `data` by the key the update test's releases trust."""
    with tempfile.TemporaryDirectory() as folder:
        package = os.path.join(folder, "package")
        with open(package, "wb") as out:
            out.write(data)
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEY_DIR, "key.sec"), "-m", package], check=True,
                       capture_output=True)
        with open(package + ".minisig", "rb") as signature:
            return base64.b64encode(signature.read()).decode()


def build_package(folder, name, version, marker):
    """A package of this name and version whose maintainer script would leave `marker` if it ran."""
    root = os.path.join(folder, "%s-%s" % (name, version))
    os.makedirs(os.path.join(root, "DEBIAN"))
    with open(os.path.join(root, "DEBIAN", "control"), "w") as control:
        control.write("Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: Test <t@example.org>\n"
                      "Description: not the application\n" % (name, version, ARCH))
    with open(os.path.join(root, "DEBIAN", "postinst"), "w") as script:
        script.write("#!/bin/sh\nid > %s\n" % marker)
    os.chmod(os.path.join(root, "DEBIAN", "postinst"), 0o755)
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, root + ".deb"], check=True,
                   capture_output=True)
    with open(root + ".deb", "rb") as f:
        return f.read()


def release_deb(version):
    return os.path.join(RELEASES, "tesmar_%s_%s.deb" % (version, ARCH))


class Hold:
    """Where the update test's releases wait between their own check of a package and handing it
    to the update service (tests/e2e/deb/update_hold.cpp)."""

    def __init__(self, folder):
        self.folder = tempfile.mkdtemp(prefix="hold-", dir=folder)
        self.release_pipe = os.path.join(self.folder, "release")
        os.mkfifo(self.release_pipe)

    def env(self):
        return {"TESMAR_TEST_UPDATE_HOLD": self.folder}

    def held_package(self, timeout=60):
        """The path of the package the application holds at, once it holds."""
        held = os.path.join(self.folder, "held")

        def read():
            if not os.path.exists(held):
                return None
            with open(held, encoding="utf-8") as f:
                return f.read()
        return wait_for(read, timeout)

    def release(self):
        """Lets a waiting application go on; nothing happens when none waits."""
        try:
            os.close(os.open(self.release_pipe, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:  # nobody reads it
            pass


@scenario("update")
class UpdateBetweenPackages(AppTestCase):
    """0.1.4 installed with apt-get; the installed application updates itself to 0.1.5, and refuses
    everything else. Each check is a step of one case: the first that fails ends it at once, and
    the case's clean-ups end the applications it started and purge the package."""

    update_feed = True
    start_app_at_setup = False

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("installs a package: needs root (CI runs as root)")
        if installed_version() is not None and not os.path.exists(INSTALLED_BY_TEST):
            self.skipTest("a tesmar package this test did not install is on this machine")
        self.started = time.monotonic()
        super().setUp()
        purge()
        self.addCleanup(purge)
        self.scratch = tempfile.mkdtemp(prefix="tesmar-deb-update-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        with open(INSTALLED_BY_TEST, "w"):
            pass
        self.install_release("0.1.4")
        # It starts the installed update service, and polkitd, which authorises the application's
        # root.
        self.bus = SystemBus(names=(UPDATE_SERVICE_NAME, "org.freedesktop.PolicyKit1"))
        self.addCleanup(self.bus.close)

    def install_release(self, version):
        """Installs a release as the system's package tool would, downgrading if need be. Without
        its recommendations (the system bus and polkit, there already): the test needs no network."""
        installed = subprocess.run(["apt-get", "install", "--yes", "--no-install-recommends", "--allow-downgrades",
                                    "-o", "DPkg::Lock::Timeout=120", release_deb(version)], capture_output=True,
                                   text=True, env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertEqual(installed_version(), version)

    def step(self, name):
        """Names the check that follows, and when it began, in the test's output."""
        print("--- %s (at %.0f s)" % (name, time.monotonic() - self.started), flush=True)

    def start_installed(self, feed_path="latest.json", env=None):
        """/usr/bin/tesmar under WebDriver, asking the test feed at `feed_path`."""
        env = {**self.app_env, "TESMAR_UPDATE_ENDPOINT": self.feed.url(feed_path), **(env or {})}
        app = self.start_app(extra_env=env, program="/usr/bin/tesmar")
        self.assertTrue(app.wait_for_page(".update-button"))
        return app

    def hold(self):
        hold = Hold(self.scratch)
        # A failing check must not leave the application waiting there.
        self.addCleanup(hold.release)
        return hold

    def update_button_text(self, app):
        return app.driver.execute_script('return document.querySelector(".update-button").textContent;')

    def press_update_now(self, app):
        self.assertTrue(wait_for(lambda: app.driver.execute_script(
            'return !document.querySelector(".update-banner").hidden;'), timeout=20), self.update_button_text(app))
        app.driver.find_element(By.XPATH, '//button[normalize-space()="立即更新"]').click()

    def answer(self, app, slot, timeout=120):
        answer = wait_for(lambda: app.invoke_answer(slot), timeout)
        self.assertTrue(answer, "install_update did not answer")
        return answer

    def test_an_installed_package_updates_itself_to_the_next_and_refuses_what_it_must(self):
        with open(release_deb("0.1.5"), "rb") as f:
            new = f.read()
        with open(release_deb("0.1.4"), "rb") as f:
            old = f.read()
        postinst_ran = os.path.join(self.scratch, "postinst-ran")

        self.step("a feed answering 204")
        app = self.start_installed("status/204")
        self.assertEqual(app.invoke("check_for_update", {}), ["ok", {
            "configured": True, "available": False, "currentVersion": "0.1.4", "version": None, "notes": None}])
        self.assertEqual(app.invoke("install_update", {}), ["err", "已是最新版本"])
        app.close()

        self.step("a package with a bad signature")
        self.feed.release("0.1.5", package=new, signature=sign(new + b"tampered"), platform=DEB_KEY)
        app = self.start_installed()
        self.press_update_now(app)
        self.assertTrue(wait_for(lambda: self.update_button_text(app) == "更新失败，请重试", timeout=60),
                        self.update_button_text(app))
        self.assertEqual(app.invoke("install_update", {}),
                         ["err", "无法安装更新: the signature does not match the package"])
        self.assertEqual(installed_version(), "0.1.4")
        self.display.screenshot("deb-update-refused.png", app.main_window())
        app.close()

        self.step("a package of another name")
        other = build_package(self.scratch, "tesmar-other", "0.1.5", postinst_ran)
        self.feed.release("0.1.5", package=other, signature=sign(other), platform=DEB_KEY)
        app = self.start_installed()
        self.assertEqual(app.invoke("install_update", {}), [
            "err", '无法安装更新: the update package is the Debian package "tesmar-other" for "%s", '
                   'not "tesmar" for "%s"' % (ARCH, ARCH)])
        self.assertEqual(installed_version(), "0.1.4")
        other_installed = subprocess.run(["dpkg-query", "--show", "tesmar-other"], capture_output=True)
        self.assertEqual(other_installed.returncode, 1)
        self.assertEqual(app.invoke("default_download_dir", {}), ["ok", app.downloads])
        app.close()

        self.step("an older signed package offered as a newer version")
        self.feed.release("0.1.5", package=old, signature=sign(old), platform=DEB_KEY)
        app = self.start_installed()
        self.assertEqual(app.invoke("install_update", {}),
                         ["err", "无法安装更新: the update package is version 0.1.4, not the offered 0.1.5"])
        self.assertEqual(installed_version(), "0.1.4")
        app.close()

        self.step("the checked package replaced before the application hands it to the update service")
        self.feed.release("0.1.5", package=new, signature=sign(new), platform=DEB_KEY)
        hold = self.hold()
        app = self.start_installed(env=hold.env())
        slot = app.start_invoke("install_update", {})
        held = hold.held_package()
        self.assertTrue(held, "the application did not come to the update service: %s" % app.invoke_answer(slot))
        # What another program of the same user may do meanwhile: put its own package in place.
        with open(held + ".other", "wb") as out:
            out.write(build_package(self.scratch, "tesmar", "6.6.6", postinst_ran))
        os.replace(held + ".other", held)
        hold.release()
        self.assertEqual(self.answer(app, slot), ["err", "无法安装更新: the signature does not match the package"])
        self.assertEqual(installed_version(), "0.1.4")
        self.assertFalse(os.path.exists(postinst_ran))
        self.assertEqual(os.listdir(SERVICE_COPIES), [])
        app.close()

        self.step("the installed version again")
        # The application checked the package against 0.1.4; then 0.1.5 arrives by another way.
        hold = self.hold()
        app = self.start_installed(env=hold.env())
        slot = app.start_invoke("install_update", {})
        self.assertTrue(hold.held_package(), "the application did not come to the update service")
        self.install_release("0.1.5")
        hold.release()
        not_newer = ["err", "无法安装更新: the update package's version 0.1.5 is not newer than the installed 0.1.5"]
        self.assertEqual(self.answer(app, slot), not_newer)
        # Asked again, the application refuses it itself, before any password.
        self.assertEqual(app.invoke("install_update", {}), not_newer)
        self.assertEqual(installed_version(), "0.1.5")
        app.close()
        self.install_release("0.1.4")

        self.step("a good update")
        # Only under the key of a copy installed from a Debian package.
        self.feed.release("0.1.5", package=new, signature=sign(new), platform=DEB_KEY)
        app = self.start_installed()
        first = app.pid
        with open("/proc/%d/cmdline" % first, "rb") as f:
            arguments = f.read().split(b"\0")[1:]
        self.press_update_now(app)
        # The first process ends, and its WebDriver session with it.
        self.assertTrue(wait_for(lambda: os.path.exists(app.status_file), timeout=120),
                        "the first process still runs")
        with open(app.status_file) as f:
            self.assertEqual(f.read().strip(), "0")
        self.assertEqual(installed_version(), "0.1.5")
        self.assertEqual(os.listdir(SERVICE_COPIES), [])

        def new_process():
            for entry in os.listdir("/proc"):
                if entry.isdigit() and int(entry) != first:
                    try:
                        if os.readlink("/proc/%s/exe" % entry) == INSTALLED:
                            return int(entry)
                    except OSError:
                        continue
            return None

        started = wait_for(new_process, timeout=30)
        self.assertTrue(started, "no new process of the installed executable")
        self.addCleanup(self.end_process, started)
        with open("/proc/%d/cmdline" % started, "rb") as f:
            self.assertEqual(f.read().split(b"\0")[1:], arguments)
        main = wait_for(lambda: [w for w in self.display.windows_named("Tesmar")
                                 if self.display.window_info(w)["Map State"] == "IsViewable"
                                 and self.display.window_info(w)["Width"] != "10"], timeout=30)
        self.assertTrue(main, "the new version shows no window")
        # Its page draws a moment after the window maps.
        def drawn_page():
            shot = self.display.screenshot("deb-updated-to-0.1.5.png", main[0])
            colours = subprocess.run(["identify", "-format", "%k", shot], capture_output=True, text=True).stdout
            return colours.isdigit() and int(colours) > 16
        self.assertTrue(wait_for(drawn_page, timeout=30, interval=0.5), "the new version's page is not drawn")

    @staticmethod
    def end_process(pid):
        if process_status(pid) is None:
            return
        os.kill(pid, 15)
        if not wait_for(lambda: process_status(pid) is None or process_status(pid)[1] == "Z", timeout=10):
            os.kill(pid, 9)


if __name__ == "__main__":
    if SCENARIO == "update":
        run_in_own_mount_namespace()
    run_scenario()
