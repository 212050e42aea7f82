"""Checks of the harness itself: how its waits take WebDriver's answers."""

import unittest

from selenium.common.exceptions import (JavascriptException, NoSuchElementException, NoSuchFrameException,
                                        NoSuchWindowException, StaleElementReferenceException, WebDriverException)

import tesmar_e2e


class Answers:
    """A predicate whose first `failures` calls raise `error(call number)`; later ones answer `value`."""

    def __init__(self, error, failures, value=True):
        self.error = error
        self.failures = failures
        self.value = value
        self.calls = 0
        self.raised = None

    def __call__(self):
        self.calls += 1
        if self.calls <= self.failures:
            self.raised = self.error(self.calls)
            raise self.raised
        return self.value


NOT_READY = [
    ("a script run while the page loads", lambda n: WebDriverException()),
    ("an empty answer with blanks", lambda n: WebDriverException(" \n")),
    ("no such window", lambda n: NoSuchWindowException("window %d is gone" % n)),
    ("no such frame", lambda n: NoSuchFrameException("Callback was not called before the unload event %d" % n)),
    ("no such element", lambda n: NoSuchElementException("no element %d" % n)),
    ("a stale element", lambda n: StaleElementReferenceException("element %d is stale" % n)),
]

FAULTS = [
    ("an unknown error with a message", WebDriverException("unknown error: the session is broken")),
    ("a script that throws", JavascriptException("TypeError: null is not an object")),
    ("an error of the test itself", AssertionError("the page shows the wrong title")),
]


class WaitsTest(unittest.TestCase):
    def test_a_wait_takes_not_ready_answers_as_not_yet_and_passes_once_the_page_answers(self):
        for name, make in NOT_READY:
            with self.subTest(name):
                predicate = Answers(make, failures=2)
                self.assertIs(tesmar_e2e.wait_for(predicate, timeout=30, interval=0), True)
                self.assertEqual(predicate.calls, 3)

    def test_a_wait_whose_time_runs_out_on_not_ready_answers_raises_the_last_of_them(self):
        for name, make in NOT_READY:
            with self.subTest(name):
                predicate = Answers(make, failures=float("inf"))
                with self.assertRaises(type(make(0))) as raised:
                    tesmar_e2e.wait_for(predicate, timeout=0.2, interval=0.01)
                # The last try's own error, not the first one's.
                self.assertGreater(predicate.calls, 1)
                self.assertIs(raised.exception, predicate.raised)

    def test_any_other_error_ends_a_wait_at_once_with_its_message(self):
        for name, error in FAULTS:
            with self.subTest(name):
                predicate = Answers(lambda n: error, failures=1)
                with self.assertRaises(type(error)) as raised:
                    tesmar_e2e.wait_for(predicate, timeout=30, interval=0)
                self.assertIs(raised.exception, error)
                self.assertEqual(predicate.calls, 1)

    def test_a_wait_that_never_sees_a_true_value_returns_the_last_one(self):
        predicate = Answers(lambda n: WebDriverException(), failures=1, value=[])
        self.assertEqual(tesmar_e2e.wait_for(predicate, timeout=0.1, interval=0.01), [])


if __name__ == "__main__":
    unittest.main()
