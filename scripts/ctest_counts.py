"""Counts the results in ctest's JUnit files: prints "PASSED FAILED SKIPPED".

A skipped test (GTEST_SKIP, or an end-to-end case that could not run here) is counted apart,
never as a pass; a test that did not run for another reason (its program was not built, it timed
out) is a failure."""

import sys
import xml.etree.ElementTree as ElementTree

passed = failed = skipped = 0
for path in sys.argv[1:]:
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        status = case.get("status")
        if case.find("skipped") is not None or status == "disabled":
            skipped += 1
        elif status == "run" and case.find("failure") is None:
            passed += 1
        else:
            failed += 1
print(passed, failed, skipped)
