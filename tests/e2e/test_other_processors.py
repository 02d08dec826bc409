"""The release build on processors with fewer instruction sets than this one,
under QEMU's user-mode emulator: Westmere (SSE4.2, no AVX), Sandy Bridge (AVX,
no AVX2) and Haswell (AVX2, no AVX-512; QEMU emulates no AVX-512). Everything
compiled for a wider set than the processor has must stay unrun until the
instruction-set switch chooses it, code that runs when the program loads
included.

    VELMORA_BIN=... VELMORA_DATA_DIR=... VELMORA_TEST_IMAGE=... \\
        python3 tests/e2e/test_other_processors.py OtherProcessors.test_westmere_program
"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_session import Session  # noqa: E402

ESC = 27
# Emulated, everything takes 20 to 60 times as long as here.
SLOW = 300
# A few quick tests of the kernels with per-set paths (ranks, votes, CIELAB,
# exponentials, contrast maps, min/max rows, blurs, FFT lines and quotients,
# the fractal lists) and of the switch itself, each at the processor's widest
# level.
SELECTION = ":".join([
    "SimdLevel.*",
    "LocalHistogram.OutputsArePinned",
    "SmallMedian.OutputWithSamplesBeyond32BitsIsPinned",
    "CielabInherit.OutputsKeepTheirChecksums",
    "ExpBatch.MaskedLanesWriteOnlyTheirPlaces",
    "ContrastMap.GammaCurveKeptPerMaximumAndExponent",
    "MinMaxFilter.MatchesTheWindowScan",
    "BlurTwoLevel.CancelledStillReturnsAPlane",
    "Blur.MatchesTheTwoPassDefinitionForAnyShapeAndWorkerCount",
    "Fft.ForwardThenInverseReturnsInput",
    "FFTQuotients.LanesEqualTheDivisionOfTheTotal",
    "PackedLists.ChangedAndOutOfRangeListsAreWalked",
])


def emulator(model):
    return ["qemu-x86_64", "-cpu", model]


class OtherProcessors(unittest.TestCase):
    def image_tests(self, model, level, selection):
        """The image test program starts, names the level the model allows as
        the processor's widest, and passes the selection there."""
        env = dict(os.environ)
        env.pop("VELMORA_SIMD", None)
        program = os.environ["VELMORA_TEST_IMAGE"]
        listed = subprocess.run(emulator(model) + [program, "--gtest_list_tests"], env=env, capture_output=True,
                                text=True, timeout=SLOW)
        self.assertEqual(listed.returncode, 0, listed.stderr[-2000:])
        self.assertRegex(listed.stdout, r"SIMD level: %s \(the processor's widest: %s\)" % (level, level))
        if not selection:
            return
        run = subprocess.run(emulator(model) + [program, "--gtest_filter=" + selection, "--gtest_brief=1"], env=env,
                             capture_output=True, text=True, timeout=SLOW)
        self.assertEqual(run.returncode, 0, (run.stdout + run.stderr)[-4000:])
        # Every test the selection names ran (a renamed one would be left out silently).
        named = subprocess.run([program, "--gtest_list_tests", "--gtest_filter=" + selection], env=env,
                               capture_output=True, text=True, timeout=SLOW).stdout
        count = len([l for l in named.splitlines() if l.startswith("  ")])
        self.assertGreaterEqual(count, len(selection.split(":")), named)
        self.assertRegex(run.stdout, r"\[==========\] %d tests? from \d+ test suites? ran" % count)
        self.assertNotIn("FAILED", run.stdout)

    def program(self, model):
        """The program reaches its main form, closes through its question and
        ends with status 0."""
        os.environ["VELMORA_EMULATOR"] = " ".join(emulator(model))
        with Session(window_manager=False) as s:
            s.wait_form("MFrm", 1, timeout=SLOW)
            s.key(ESC)
            s.wait_form("Clos", 2, timeout=SLOW)
            s.key(1)
            self.assertEqual(s.wait_exit(SLOW), 0)

    def test_westmere_image(self):
        self.image_tests("Westmere-v1", "generic", SELECTION)

    def test_sandybridge_image(self):
        self.image_tests("SandyBridge", "generic", "SimdLevel.*")

    def test_haswell_image(self):
        self.image_tests("Haswell", "avx2", SELECTION)

    def test_westmere_program(self):
        self.program("Westmere-v1")

    def test_haswell_program(self):
        self.program("Haswell")


if __name__ == "__main__":
    unittest.main()
