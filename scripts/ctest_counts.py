"""Counts the results in ctest's JUnit files: prints "PASSED FAILED SKIPPED".

A skipped test (GTEST_SKIP, or an end-to-end case that could not run here) is counted apart,
never as a pass; a test that did not run for another reason (its program was not built, it timed
out) is a failure.

With --failures first, prints instead what a reader of the log's last lines needs: the end of each
failed test's output (the first few of them) and then the names of all that failed, by stage."""

import pathlib
import sys
import xml.etree.ElementTree as ElementTree

# ctest's words for a test that skipped itself; "Unable to find executable" and the like are not.
SKIPPED_BY_ITSELF = ("SKIP_REGULAR_EXPRESSION_MATCHED", "SKIP_RETURN_CODE")
OUTPUT_SHOWN = 3
LINES_SHOWN = 30


def outcome(case):
    status = case.get("status")
    skip = case.find("skipped")
    if status == "disabled" or (skip is not None and skip.get("message", "").startswith(SKIPPED_BY_ITSELF)):
        return "skipped"
    if status == "run" and case.find("failure") is None:
        return "passed"
    return "failed"


def cases(paths):
    for path in paths:
        stage = pathlib.Path(path).stem
        for case in ElementTree.parse(path).getroot().iter("testcase"):
            yield stage, case


def print_counts(paths):
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    for _, case in cases(paths):
        counts[outcome(case)] += 1
    print(counts["passed"], counts["failed"], counts["skipped"])


def print_failures(paths):
    failures = [(stage, case) for stage, case in cases(paths) if outcome(case) == "failed"]
    for stage, case in failures[:OUTPUT_SHOWN]:
        output = (case.findtext("system-out") or "").rstrip().splitlines()
        print(f"=== the end of what {case.get('name')} ({stage}) printed")
        print("\n".join(output[-LINES_SHOWN:]))
    if failures:
        print("=== failed: " + "; ".join(f"{case.get('name')} ({stage})" for stage, case in failures))


if sys.argv[1:2] == ["--failures"]:
    print_failures(sys.argv[2:])
else:
    print_counts(sys.argv[1:])
