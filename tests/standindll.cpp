// SPDX-License-Identifier: MIT

// A jtag_atlantic.dll that setup must tell apart from ours by its version
// resource alone (tests/wine_test.sh): built without one, it stands in for
// the vendor's; built with ours at an older version, for an older copy of
// ours. Its code does not matter, so it has none of its own.
