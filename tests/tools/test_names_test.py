#!/usr/bin/env python3
"""Every test ctest lists under BUILD has a name a reader can use.

    test_names_test.py CTEST BUILD

GoogleTest prints a parameter's value after the name of a parameterised test
("  # GetParam() = 256-byte object <06-00 ...>"); gtest_discover_tests must be
told NO_PRETTY_VALUES or those bytes become part of the test's name in
ctest's summary, where the name generator's readable one (x86_64,
Whole_stat_a_file) should stand alone.
"""
import re
import subprocess
import sys

ctest, build = sys.argv[1:3]
listing = subprocess.run([ctest, "--test-dir", build, "-N"], capture_output=True, text=True, check=True).stdout
names = re.findall(r"^\s*Test +#\d+: (.*)$", listing, re.M)
unreadable = [name for name in names if re.search(r"GetParam|TypeParam|[0-9A-F]{2}-[0-9A-F]{2} | # ", name)]
for name in unreadable[:10]:
    print("unreadable:", name[:200])
print(f"{len(names)} tests listed, {len(unreadable)} with a parameter's value in their name")
sys.exit(1 if unreadable or not names else 0)
