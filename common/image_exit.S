# The library's one way out for code that may give back the runtime's last
# count on the image (see image_lifetime.h).
#
# NorvaleImageExit is entered by a jump from an entry (the Release entry
# below, the window procedure's in the embedding), with the
# caller's four register arguments untouched and the body to run in rax. It
# calls the body with those arguments and a fifth: the address of a result
# slot in its own frame. The body returns null (then the slot's value is
# returned) or the image to free. In that case the stack is restored and the
# thread jumps to FreeLibrary through the import slot: FreeLibrary returns
# straight to the caller with its BOOL as the result, and no instruction of
# this image runs after the jump.
#
# The unwind data covers the function up to the last stack adjustment. The
# final jump lies outside it on purpose: there the stack is as it was at the
# entry, with the return address on top, which is what an unwinder assumes
# of code that has no unwind data, whichever epilogue forms it knows.

    .text
    .p2align 4
    .globl NorvaleImageExit
    .def NorvaleImageExit; .scl 2; .type 32; .endef
    .seh_proc NorvaleImageExit
NorvaleImageExit:
    sub $56, %rsp
    .seh_stackalloc 56
    .seh_endprologue
    lea 40(%rsp), %r10
    mov %r10, 32(%rsp)
    call *%rax
    test %rax, %rax
    jnz 1f
    mov 40(%rsp), %rax
    add $56, %rsp
    ret
1:  mov %rax, %rcx
    add $56, %rsp
    .seh_endproc
    .globl NorvaleImageExitJump
NorvaleImageExitJump:
    rex.W jmp *__imp_FreeLibrary(%rip)

# The Release of every object handed to the runtime: names its body and
# jumps. It touches no stack, so an unwinder finds the return address on
# top, as for any leaf code.
    .p2align 4
    .globl NorvaleReleaseThroughExit
    .def NorvaleReleaseThroughExit; .scl 2; .type 32; .endef
NorvaleReleaseThroughExit:
    lea ReleaseRuntimeObject(%rip), %rax
    jmp NorvaleImageExit

    .globl NorvaleImageExitStart
    .set NorvaleImageExitStart, NorvaleImageExit
    .globl NorvaleImageExitEnd
NorvaleImageExitEnd:
