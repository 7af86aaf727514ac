#!/usr/bin/env bash
# tests/tools/signature_claim_test.sh: shows that .ci/check-signature-claim can fail.
# Each case copies this checkout's texts and release.pub into a scratch
# folder, adds one text to one file (and, in one case, puts a real public key
# in release.pub), runs the check there and compares its status, and for a
# failure the FILE:LINE it names, with what the case expects. Exits 1 if any
# case differs, naming it.
set -euo pipefail
source="$(cd "$(dirname "$0")/../.." && pwd)"
check="$source/.ci/check-signature-claim"
# shellcheck source=tests/support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
scratch=$(scratch signature-claim) && remove_at_exit "$scratch"

# A public key of the right form (minisign -G's output for a throwaway key).
real_key='untrusted comment: minisign public key 2B3D61461C371419
RWQZFDccRmE9KyiFGFfhm8bCoJUzdBdFLtV4HXAJ1xzA+/UAmT32kcVI'

# case NAME FILE TEXT EXPECTED [KEY]: EXPECTED is "pass", or the FILE:LINE
# the check must name, where @LINE is the first line of TEXT, which is
# appended to FILE after a blank line, and @LINE+1 the next.
case_() {
  local name="$1" file="$2" text="$3" expected="$4" key="${5:-}"
  local root="$scratch/$name" output status=0 line
  rm -rf -- "$root"
  mkdir -p "$root/docs"
  cp -- "$source"/README.md "$source"/CHANGELOG.md "$source"/release.pub "$root/"
  cp -- "$source"/docs/*.md "$root/docs/"
  [[ -z $key ]] || printf '%s\n' "$key" >"$root/release.pub"
  if [[ -n $file ]]; then
    line=$(($(wc -l <"$root/$file") + 2))
    expected="${expected//@LINE+1/$((line + 1))}"
    expected="${expected//@LINE/$line}"
    printf '\n%s\n' "$text" >>"$root/$file"
  fi
  output="$("$check" "$root" 2>&1)" || status=$?
  if [[ $expected == pass ]]; then
    ((status == 0)) && case_ok "$name: passes" && return
  elif ((status == 1)) && grep -q "^$expected: " <<<"$output"; then
    case_ok "$name: fails, naming $expected" && return
  fi
  case_failed "$name" "expected $expected, got status $status:" "$output"
}

case_ "the-checkout-as-it-is" "" "" pass
case_ "a-claim-in-the-readme" README.md 'SHA256SUMS covers them all and is signed with minisign.' README.md:@LINE
case_ "a-verify-command" README.md $'```sh\nminisign -V -p release.pub -m SHA256SUMS\n```' README.md:@LINE+1
case_ "a-claim-wrapped-in-a-list-item" CHANGELOG.md $'- SHA256SUMS covers every file of the release and is\n  signed with minisign.' CHANGELOG.md:@LINE
case_ "the-signature-file-named" docs/release.md "The release holds \`SHA256SUMS.minisig\` beside it." docs/release.md:@LINE
case_ "a-claim-after-a-true-sentence" docs/faq.md 'Releases carry checksums. They are signed by the project.' docs/faq.md:@LINE
# A sentence ends at its stop even when closing marks follow it: the claim
# after an "unsigned" one is judged on its own, and named by its own line.
case_ "a-claim-after-an-unsigned-sentence" README.md '**Releases are unsigned.** Even so, SHA256SUMS is signed with minisign.' README.md:@LINE
case_ "a-claim-after-an-unsigned-bracket" docs/faq.md $'Releases are unsigned (no key yet.)\nSHA256SUMS is signed with minisign.' docs/faq.md:@LINE+1
case_ "a-claim-named-by-its-own-line" docs/release.md $'Each file is listed in it (see below.)\nSHA256SUMS is signed with minisign.' docs/release.md:@LINE+1
# A list item is a sentence of its own, even without a stop.
case_ "a-claim-in-an-item-after-an-unsigned-item" docs/faq.md $'- Releases are unsigned\n- SHA256SUMS is signed with minisign' docs/faq.md:@LINE+1
case_ "a-claim-under-an-unsigned-heading" README.md $'## Releases are unsigned\nSHA256SUMS is signed with minisign.' README.md:@LINE+1
case_ "unsigned-said-plainly" README.md 'Releases are unsigned: SHA256SUMS is not signed until the project has a key.' pass
case_ "the-key-option-described" docs/release.md "Given \`--key\`, tools/release signs \`SHA256SUMS\`." pass
case_ "a-claim-with-a-real-key" README.md 'SHA256SUMS is signed with minisign.' pass "$real_key"

cases_end .ci/check-signature-claim
