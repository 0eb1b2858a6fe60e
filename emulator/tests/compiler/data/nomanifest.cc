// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The vek conformance project authors
//
// A shared object that is not a vek image: it exports no manifest.
extern "C" int not_a_vek_image() {
  return 1;
}
