"""The one driver of the Python test suites."""

import unittest



class SkipListingRunner(unittest.TextTestRunner):
    """Names every skipped case with its reason after the summary."""

    def run(self, test):
        result = super().run(test)
        for case, reason in result.skipped:
            self.stream.writeln(f"skipped: {case.id()}: {reason}")
        return result
