# Ends at once with return code 42, for the runner's exit code.
    .code16
    .include "common.inc"
    .text
    exit_with 42
