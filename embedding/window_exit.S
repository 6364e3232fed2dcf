# The window procedure of the library's message-only windows. A message the
# library posted to itself counts in the runtime's share of the image until
# it has been handled; the procedure gives that count back as its last act,
# so it leaves through the shared exit (common/image_exit.S). Like the
# Release entry it touches no stack: it names its body and jumps.
    .text
    .p2align 4
    .globl NorvaleWindowProcedureThroughExit
    .def NorvaleWindowProcedureThroughExit; .scl 2; .type 32; .endef
NorvaleWindowProcedureThroughExit:
    lea LibraryWindowProcedure(%rip), %rax
    jmp NorvaleImageExit
