"""End-to-end tests of the update commands through the real application's bridge."""

import os

from tesmar_e2e import AppTestCase, run_scenario, scenario, sign_with_a_key_of_our_own

NOT_LOCAL = "只能覆盖为本机 127.0.0.1 / localhost 更新源"
REFUSED = "无法设置更新源: the update endpoint must use a secure protocol like `https`, not `http`: "


@scenario("endpoint")
class GivenEndpoint(AppTestCase):
    def test_check_for_update_takes_only_a_local_endpoint_and_then_only_a_secure_one(self):
        cases = [
            ({"endpoint": ""}, ["err", NOT_LOCAL]),
            ({"endpoint": "http://127.0.0.1"}, ["err", NOT_LOCAL]),
            ({"endpoint": "https://localhost:8443/latest.json"}, ["err", NOT_LOCAL]),
            ({"endpoint": "HTTP://localhost:1/latest.json"}, ["err", NOT_LOCAL]),
            ({"endpoint": "\u3000http://127.0.0.1:8080/latest.json"}, ["err", "更新源无效: Bad scheme"]),
            ({"endpoint": "http://127.0.0.1:abc/latest.json"},
             ["err", "更新源无效: Port number was not a decimal number between 0 and 65535"]),
            ({"endpoint": "  http://127.0.0.1:8080/latest.json  "},
             ["err", REFUSED + "http://127.0.0.1:8080/latest.json"]),
            ({"endpoint": 5}, ["err", "invalid args `endpoint` for command `check_for_update`: "
                                      "invalid type: integer `5`, expected a string"]),
        ]
        for args, answer in cases:
            with self.subTest(args=args):
                self.assertEqual(self.invoke("check_for_update", args), answer)


@scenario("feed")
class LocalFeed(AppTestCase):
    update_feed = True

    def release(self, *args, **kwargs):
        self.feed.release(*args, **kwargs)

    def test_the_feed_is_asked_and_its_newer_version_offered_with_its_notes(self):
        self.release("0.1.4")
        nothing_newer = {"configured": True, "available": False, "currentVersion": "0.1.4",
                         "version": None, "notes": None}
        self.assertEqual(self.invoke("check_for_update", {}), ["ok", nothing_newer])
        self.release("v0.2.0", notes="修复下载\n更快的压缩")
        offered = {"configured": True, "available": True, "currentVersion": "0.1.4", "version": "0.2.0",
                   "notes": "修复下载\n更快的压缩"}
        self.assertEqual(self.invoke("check_for_update", {"endpoint": None}), ["ok", offered])
        self.feed.put("latest.json", "<html>maintenance</html>")
        kind, error = self.invoke("check_for_update", {})
        self.assertEqual(kind, "err")
        self.assertTrue(error.startswith("暂时无法检查: invalid release record from "), error)

    def test_a_package_not_signed_by_the_built_in_key_is_not_installed_and_the_application_stays(self):
        marker = os.path.join(self.app.home, "installer-ran")
        package = ("#!/bin/sh\ntouch '%s'\n" % marker).encode()
        self.release("0.2.0", package=package, signature=sign_with_a_key_of_our_own(package))
        self.assertEqual(self.invoke("install_update", {}), [
            "err", "无法安装更新: the package was signed with a different key than the one built into the application"])
        self.assertFalse(os.path.exists(marker))
        self.assertEqual(self.invoke("default_download_dir", {}), ["ok", self.app.downloads])
        main = self.app.main_window()
        self.assertTrue(main)
        self.app.wait_for_page("#tesmar-title")
        self.display.screenshot("main-window-after-refused-update.png", main)


if __name__ == "__main__":
    run_scenario()
