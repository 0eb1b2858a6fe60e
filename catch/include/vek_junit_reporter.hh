// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// The "vek-junit" reporter's verdict on its own report. A CI system that
// reads no report must not see a passing run, so main fails the run when
// the report could not be written (the reporter has said why on stderr).
#ifndef VEK_JUNIT_REPORTER_HH
#define VEK_JUNIT_REPORTER_HH

bool vekJunitReportLost();

#endif  // VEK_JUNIT_REPORTER_HH
