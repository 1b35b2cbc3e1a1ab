; First sector of a test disk that starts the MBR under test with the
; firmware's disk and restart services under watch. It copies itself to
; 5000:0000, loads the MBR under test to 0:7C00 and hooks INT 13h and 18h:
; every INT 13h call is logged as "@13:<AH> <DL>"; depending on the settings
; at the end of this sector the hook denies the extensions (AH=41h) or fails
; a number of reads; INT 18h logs "@INT18" and leaves QEMU with status 49.

bits 16
org 0

HookSegment     equ 0x5000

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        sti
        cld
        mov si, 0x7C00
        mov ax, HookSegment
        mov es, ax
        xor di, di
        mov cx, 256
        rep movsw
        jmp HookSegment:moved

moved:
        push cs
        pop ds
        xor ax, ax
        mov es, ax
        cmp word [es:0x13 * 4 + 2], HookSegment
        je startedAgain                 ; the MBR under test loaded us once more

        mov bx, 0x7C00
        mov ax, 0x0201
        mov cl, [targetSector]
        xor ch, ch
        xor dh, dh
        mov dl, [targetDrive]
        int 0x13                        ; still the firmware's own handler
        jc loadFailed

        cli
        mov ax, [es:0x13 * 4]
        mov [old13], ax
        mov ax, [es:0x13 * 4 + 2]
        mov [old13 + 2], ax
        mov word [es:0x13 * 4], hook13
        mov [es:0x13 * 4 + 2], cs
        mov word [es:0x18 * 4], hook18
        mov [es:0x18 * 4 + 2], cs
        sti

        mov dl, [targetDrive]
        xor ax, ax
        mov ds, ax
        jmp 0:0x7C00

startedAgain:
        mov si, textAgain
        call putText
        mov al, 0x21
        jmp leave

loadFailed:
        mov si, textLoadFailed
        call putText
        mov al, 0x20
        jmp leave

hook13:
        push ds
        push si
        push cs
        pop ds
        mov si, text13
        call putText
        push ax
        mov al, ah
        call putHex
        mov al, ' '
        call putChar
        mov al, dl
        call putHex
        mov al, 10
        call putChar
        pop ax

        cmp ah, 0x41
        jne .notCheck
        cmp byte [hideExtensions], 0
        je .pass
        mov ah, 0x01                    ; invalid function
        jmp .fail
.notCheck:
        cmp ah, 0x02
        je .read
        cmp ah, 0x42
        jne .pass
.read:
        cmp byte [failReads], 0
        je .pass
        cmp byte [failReads], 0xFF      ; FF: every read fails
        je .readFails
        dec byte [failReads]
.readFails:
        mov si, textFailed
        call putText
        mov ah, 0x04                    ; sector not found
.fail:
        pop si
        pop ds
        sti
        stc
        retf 2                          ; drop the saved flags, keep CF set
.pass:
        pop si
        pop ds
        jmp far [cs:old13]

hook18:
        push cs
        pop ds
        mov si, textInt18
        call putText
        mov al, 0x18
        jmp leave

; AL as one character. Keeps every register.
putChar:
        push dx
        mov dx, DebugPort
        out dx, al
        pop dx
        ret

%include "debugcon.inc"

text13:         db "@13:", 0
textFailed:     db "@FAILED", 10, 0
textInt18:      db "@INT18", 10, 0
textLoadFailed: db "@CHAIN LOAD FAILED", 10, 0
textAgain:      db "@CHAIN STARTED AGAIN", 10, 0

old13:          dd 0

; Settings, patched by the test at fixed places before the signature.
        times 504 - ($ - start) db 0
targetDrive:    db 0x80                 ; 504: drive that holds the MBR under test
targetSector:   db 2                    ; 505: its CHS sector number (cylinder 0, head 0)
hideExtensions: db 0                    ; 506: nonzero: AH=41h reports no extensions
failReads:      db 0                    ; 507: reads to fail first, FF = all
        dw 0                            ; 508
        dw 0xAA55
