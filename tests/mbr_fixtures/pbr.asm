; Partition boot sector for the boot tests: reports what the MBR handed
; over (DL, SI and the status byte at DS:SI) and leaves QEMU with status 33.

bits 16
org 0x7C00

start:
        mov bx, si                      ; DS:SI as the MBR left it
        mov cl, dl
        mov ch, [bx]
        xor ax, ax
        mov ds, ax                      ; our own texts are addressed from 0
        cld
        mov si, textDrive
        call putText
        mov al, cl
        call putHex
        mov si, textEntry
        call putText
        mov al, bh
        call putHex
        mov al, bl
        call putHex
        mov si, textStatus
        call putText
        mov al, ch
        call putHex
        mov si, textEnd
        call putText
        mov al, 0x10
        jmp leave

%include "debugcon.inc"

textDrive:      db "@PBR DL=", 0
textEntry:      db " SI=", 0
textStatus:     db " ST=", 0
textEnd:        db 10, 0

        times 510 - ($ - start) db 0
        dw 0xAA55
