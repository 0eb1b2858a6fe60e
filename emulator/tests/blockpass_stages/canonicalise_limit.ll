; SPDX-License-Identifier: MIT
; Copyright (c) 2026 The vek conformance project authors
;
; Canonicalisation's hard limit: a callee that reaches a barrier must be
; inlined however large, so a kernel that would pass the limit after
; inlining is refused with its reason, never left calling the barrier.
; @huge calls @f3, which holds 1000 copies of @f0's 250 instructions.
; RUN: %opt -passes=vek-block -pass-remarks-missed=vek-block -disable-output %s 2>&1 | %FileCheck %s

declare i8* @__vek_current_item() readnone nounwind
declare void @__vek_syncthreads()
declare i8* @__vek_fiber_reason(i8*)

; CHECK: remark: <unknown>:0:0: kernel huge: fibers: kernel too large for a block function (over 200000 instructions after inlining)
; CHECK-NOT: remark

define void @f0(i32* %out, i32 %x) {
entry:
  %a0 = add i32 %x, 1
  %a1 = mul i32 %a0, 3
  %a2 = mul i32 %a1, 4
  %a3 = mul i32 %a2, 5
  %a4 = mul i32 %a3, 6
  %a5 = mul i32 %a4, 7
  %a6 = mul i32 %a5, 8
  %a7 = mul i32 %a6, 9
  %a8 = mul i32 %a7, 10
  %a9 = mul i32 %a8, 11
  %a10 = mul i32 %a9, 12
  %a11 = mul i32 %a10, 13
  %a12 = mul i32 %a11, 14
  %a13 = mul i32 %a12, 15
  %a14 = mul i32 %a13, 16
  %a15 = mul i32 %a14, 17
  %a16 = mul i32 %a15, 18
  %a17 = mul i32 %a16, 19
  %a18 = mul i32 %a17, 20
  %a19 = mul i32 %a18, 21
  %a20 = mul i32 %a19, 22
  %a21 = mul i32 %a20, 23
  %a22 = mul i32 %a21, 24
  %a23 = mul i32 %a22, 25
  %a24 = mul i32 %a23, 26
  %a25 = mul i32 %a24, 27
  %a26 = mul i32 %a25, 28
  %a27 = mul i32 %a26, 29
  %a28 = mul i32 %a27, 30
  %a29 = mul i32 %a28, 31
  %a30 = mul i32 %a29, 32
  %a31 = mul i32 %a30, 33
  %a32 = mul i32 %a31, 34
  %a33 = mul i32 %a32, 35
  %a34 = mul i32 %a33, 36
  %a35 = mul i32 %a34, 37
  %a36 = mul i32 %a35, 38
  %a37 = mul i32 %a36, 39
  %a38 = mul i32 %a37, 40
  %a39 = mul i32 %a38, 41
  %a40 = mul i32 %a39, 42
  %a41 = mul i32 %a40, 43
  %a42 = mul i32 %a41, 44
  %a43 = mul i32 %a42, 45
  %a44 = mul i32 %a43, 46
  %a45 = mul i32 %a44, 47
  %a46 = mul i32 %a45, 48
  %a47 = mul i32 %a46, 49
  %a48 = mul i32 %a47, 50
  %a49 = mul i32 %a48, 51
  %a50 = mul i32 %a49, 52
  %a51 = mul i32 %a50, 53
  %a52 = mul i32 %a51, 54
  %a53 = mul i32 %a52, 55
  %a54 = mul i32 %a53, 56
  %a55 = mul i32 %a54, 57
  %a56 = mul i32 %a55, 58
  %a57 = mul i32 %a56, 59
  %a58 = mul i32 %a57, 60
  %a59 = mul i32 %a58, 61
  %a60 = mul i32 %a59, 62
  %a61 = mul i32 %a60, 63
  %a62 = mul i32 %a61, 64
  %a63 = mul i32 %a62, 65
  %a64 = mul i32 %a63, 66
  %a65 = mul i32 %a64, 67
  %a66 = mul i32 %a65, 68
  %a67 = mul i32 %a66, 69
  %a68 = mul i32 %a67, 70
  %a69 = mul i32 %a68, 71
  %a70 = mul i32 %a69, 72
  %a71 = mul i32 %a70, 73
  %a72 = mul i32 %a71, 74
  %a73 = mul i32 %a72, 75
  %a74 = mul i32 %a73, 76
  %a75 = mul i32 %a74, 77
  %a76 = mul i32 %a75, 78
  %a77 = mul i32 %a76, 79
  %a78 = mul i32 %a77, 80
  %a79 = mul i32 %a78, 81
  %a80 = mul i32 %a79, 82
  %a81 = mul i32 %a80, 83
  %a82 = mul i32 %a81, 84
  %a83 = mul i32 %a82, 85
  %a84 = mul i32 %a83, 86
  %a85 = mul i32 %a84, 87
  %a86 = mul i32 %a85, 88
  %a87 = mul i32 %a86, 89
  %a88 = mul i32 %a87, 90
  %a89 = mul i32 %a88, 91
  %a90 = mul i32 %a89, 92
  %a91 = mul i32 %a90, 93
  %a92 = mul i32 %a91, 94
  %a93 = mul i32 %a92, 95
  %a94 = mul i32 %a93, 96
  %a95 = mul i32 %a94, 97
  %a96 = mul i32 %a95, 98
  %a97 = mul i32 %a96, 99
  %a98 = mul i32 %a97, 100
  %a99 = mul i32 %a98, 101
  %a100 = mul i32 %a99, 102
  %a101 = mul i32 %a100, 103
  %a102 = mul i32 %a101, 104
  %a103 = mul i32 %a102, 105
  %a104 = mul i32 %a103, 106
  %a105 = mul i32 %a104, 107
  %a106 = mul i32 %a105, 108
  %a107 = mul i32 %a106, 109
  %a108 = mul i32 %a107, 110
  %a109 = mul i32 %a108, 111
  %a110 = mul i32 %a109, 112
  %a111 = mul i32 %a110, 113
  %a112 = mul i32 %a111, 114
  %a113 = mul i32 %a112, 115
  %a114 = mul i32 %a113, 116
  %a115 = mul i32 %a114, 117
  %a116 = mul i32 %a115, 118
  %a117 = mul i32 %a116, 119
  %a118 = mul i32 %a117, 120
  %a119 = mul i32 %a118, 121
  %a120 = mul i32 %a119, 122
  %a121 = mul i32 %a120, 123
  %a122 = mul i32 %a121, 124
  %a123 = mul i32 %a122, 125
  %a124 = mul i32 %a123, 126
  %a125 = mul i32 %a124, 127
  %a126 = mul i32 %a125, 128
  %a127 = mul i32 %a126, 129
  %a128 = mul i32 %a127, 130
  %a129 = mul i32 %a128, 131
  %a130 = mul i32 %a129, 132
  %a131 = mul i32 %a130, 133
  %a132 = mul i32 %a131, 134
  %a133 = mul i32 %a132, 135
  %a134 = mul i32 %a133, 136
  %a135 = mul i32 %a134, 137
  %a136 = mul i32 %a135, 138
  %a137 = mul i32 %a136, 139
  %a138 = mul i32 %a137, 140
  %a139 = mul i32 %a138, 141
  %a140 = mul i32 %a139, 142
  %a141 = mul i32 %a140, 143
  %a142 = mul i32 %a141, 144
  %a143 = mul i32 %a142, 145
  %a144 = mul i32 %a143, 146
  %a145 = mul i32 %a144, 147
  %a146 = mul i32 %a145, 148
  %a147 = mul i32 %a146, 149
  %a148 = mul i32 %a147, 150
  %a149 = mul i32 %a148, 151
  %a150 = mul i32 %a149, 152
  %a151 = mul i32 %a150, 153
  %a152 = mul i32 %a151, 154
  %a153 = mul i32 %a152, 155
  %a154 = mul i32 %a153, 156
  %a155 = mul i32 %a154, 157
  %a156 = mul i32 %a155, 158
  %a157 = mul i32 %a156, 159
  %a158 = mul i32 %a157, 160
  %a159 = mul i32 %a158, 161
  %a160 = mul i32 %a159, 162
  %a161 = mul i32 %a160, 163
  %a162 = mul i32 %a161, 164
  %a163 = mul i32 %a162, 165
  %a164 = mul i32 %a163, 166
  %a165 = mul i32 %a164, 167
  %a166 = mul i32 %a165, 168
  %a167 = mul i32 %a166, 169
  %a168 = mul i32 %a167, 170
  %a169 = mul i32 %a168, 171
  %a170 = mul i32 %a169, 172
  %a171 = mul i32 %a170, 173
  %a172 = mul i32 %a171, 174
  %a173 = mul i32 %a172, 175
  %a174 = mul i32 %a173, 176
  %a175 = mul i32 %a174, 177
  %a176 = mul i32 %a175, 178
  %a177 = mul i32 %a176, 179
  %a178 = mul i32 %a177, 180
  %a179 = mul i32 %a178, 181
  %a180 = mul i32 %a179, 182
  %a181 = mul i32 %a180, 183
  %a182 = mul i32 %a181, 184
  %a183 = mul i32 %a182, 185
  %a184 = mul i32 %a183, 186
  %a185 = mul i32 %a184, 187
  %a186 = mul i32 %a185, 188
  %a187 = mul i32 %a186, 189
  %a188 = mul i32 %a187, 190
  %a189 = mul i32 %a188, 191
  %a190 = mul i32 %a189, 192
  %a191 = mul i32 %a190, 193
  %a192 = mul i32 %a191, 194
  %a193 = mul i32 %a192, 195
  %a194 = mul i32 %a193, 196
  %a195 = mul i32 %a194, 197
  %a196 = mul i32 %a195, 198
  %a197 = mul i32 %a196, 199
  %a198 = mul i32 %a197, 200
  %a199 = mul i32 %a198, 201
  %a200 = mul i32 %a199, 202
  %a201 = mul i32 %a200, 203
  %a202 = mul i32 %a201, 204
  %a203 = mul i32 %a202, 205
  %a204 = mul i32 %a203, 206
  %a205 = mul i32 %a204, 207
  %a206 = mul i32 %a205, 208
  %a207 = mul i32 %a206, 209
  %a208 = mul i32 %a207, 210
  %a209 = mul i32 %a208, 211
  %a210 = mul i32 %a209, 212
  %a211 = mul i32 %a210, 213
  %a212 = mul i32 %a211, 214
  %a213 = mul i32 %a212, 215
  %a214 = mul i32 %a213, 216
  %a215 = mul i32 %a214, 217
  %a216 = mul i32 %a215, 218
  %a217 = mul i32 %a216, 219
  %a218 = mul i32 %a217, 220
  %a219 = mul i32 %a218, 221
  %a220 = mul i32 %a219, 222
  %a221 = mul i32 %a220, 223
  %a222 = mul i32 %a221, 224
  %a223 = mul i32 %a222, 225
  %a224 = mul i32 %a223, 226
  %a225 = mul i32 %a224, 227
  %a226 = mul i32 %a225, 228
  %a227 = mul i32 %a226, 229
  %a228 = mul i32 %a227, 230
  %a229 = mul i32 %a228, 231
  %a230 = mul i32 %a229, 232
  %a231 = mul i32 %a230, 233
  %a232 = mul i32 %a231, 234
  %a233 = mul i32 %a232, 235
  %a234 = mul i32 %a233, 236
  %a235 = mul i32 %a234, 237
  %a236 = mul i32 %a235, 238
  %a237 = mul i32 %a236, 239
  %a238 = mul i32 %a237, 240
  %a239 = mul i32 %a238, 241
  %a240 = mul i32 %a239, 242
  %a241 = mul i32 %a240, 243
  %a242 = mul i32 %a241, 244
  %a243 = mul i32 %a242, 245
  %a244 = mul i32 %a243, 246
  %a245 = mul i32 %a244, 247
  %a246 = mul i32 %a245, 248
  %a247 = mul i32 %a246, 249
  store i32 %a247, i32* %out, align 4
  call void @__vek_syncthreads()
  ret void
}

define void @f1(i32* %out, i32 %x) {
entry:
  call void @f0(i32* %out, i32 %x)
  call void @f0(i32* %out, i32 %x)
  call void @f0(i32* %out, i32 %x)
  call void @f0(i32* %out, i32 %x)
  call void @f0(i32* %out, i32 %x)
  call void @f0(i32* %out, i32 %x)
  call void @f0(i32* %out, i32 %x)
  call void @f0(i32* %out, i32 %x)
  call void @f0(i32* %out, i32 %x)
  call void @f0(i32* %out, i32 %x)
  ret void
}

define void @f2(i32* %out, i32 %x) {
entry:
  call void @f1(i32* %out, i32 %x)
  call void @f1(i32* %out, i32 %x)
  call void @f1(i32* %out, i32 %x)
  call void @f1(i32* %out, i32 %x)
  call void @f1(i32* %out, i32 %x)
  call void @f1(i32* %out, i32 %x)
  call void @f1(i32* %out, i32 %x)
  call void @f1(i32* %out, i32 %x)
  call void @f1(i32* %out, i32 %x)
  call void @f1(i32* %out, i32 %x)
  ret void
}

define void @f3(i32* %out, i32 %x) {
entry:
  call void @f2(i32* %out, i32 %x)
  call void @f2(i32* %out, i32 %x)
  call void @f2(i32* %out, i32 %x)
  call void @f2(i32* %out, i32 %x)
  call void @f2(i32* %out, i32 %x)
  call void @f2(i32* %out, i32 %x)
  call void @f2(i32* %out, i32 %x)
  call void @f2(i32* %out, i32 %x)
  call void @f2(i32* %out, i32 %x)
  call void @f2(i32* %out, i32 %x)
  ret void
}

define void @huge(i32* %out) {
entry:
  %wi = call i8* @__vek_current_item()
  %tid.p = bitcast i8* %wi to i32*
  %tid = load i32, i32* %tid.p, align 4
  call void @f3(i32* %out, i32 %tid)
  ret void
}

define i8* @reasonOfHuge() {
  %r = call i8* @__vek_fiber_reason(i8* bitcast (void (i32*)* @huge to i8*))
  ret i8* %r
}
