"""Counts the results in ctest's JUnit files: prints "PASSED FAILED SKIPPED".

A skipped test (GTEST_SKIP, or an end-to-end case that could not run here) is counted apart,
never as a pass; a test that did not run for another reason (its program was not built, it timed
out) is a failure."""

import sys
import xml.etree.ElementTree as ElementTree

# ctest's words for a test that skipped itself; "Unable to find executable" and the like are not.
SKIPPED_BY_ITSELF = ("SKIP_REGULAR_EXPRESSION_MATCHED", "SKIP_RETURN_CODE")

passed = failed = skipped = 0
for path in sys.argv[1:]:
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        status = case.get("status")
        skip = case.find("skipped")
        if status == "disabled" or (skip is not None and skip.get("message", "").startswith(SKIPPED_BY_ITSELF)):
            skipped += 1
        elif status == "run" and case.find("failure") is None:
            passed += 1
        else:
            failed += 1
print(passed, failed, skipped)
