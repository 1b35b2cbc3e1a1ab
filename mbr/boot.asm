; Master boot record of a repaired stick: starts the one active partition.
;
; Build: nasm -f bin -o boot.bin boot.asm   (exactly one 512-byte sector)
;
; The BIOS loads this sector to 0:7C00 and jumps to it with DL = boot drive.
; We move out of the way to 0:0600 so the partition's boot sector can be
; loaded to 0:7C00, where it expects to run.

bits 16
org 0x0600

LoadAddress     equ 0x7C00
Relocated       equ 0x0600
MessageBase     equ Relocated + 256     ; message n starts at MessageBase + offset n
BootDrive       equ Relocated + 512     ; scratch memory right after our copy
Packet          equ BootDrive + 2       ; 16-byte disk address packet
ReadTries       equ 4

start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, LoadAddress             ; stack grows down from below the load address
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, LoadAddress
        mov di, Relocated
        mov cx, 256
        rep movsw
        jmp 0:relocated

relocated:
        mov [BootDrive], dl

        ; One entry may be active (80), the others must be 00.
        mov si, partitionTable
        xor bp, bp                      ; active entry, 0 while none found
        mov cx, 4
.scan:
        mov al, [si]
        test al, al
        jz .next
        cmp al, 0x80
        jne invalidTable
        test bp, bp
        jnz invalidTable
        mov bp, si
.next:
        add si, 16
        loop .scan
        test bp, bp
        jnz loadPartition
        int 0x18                        ; nothing to start: back to the firmware
        jmp halt

invalidTable:
        mov bx, 0
        jmp showMessage

loadPartition:
        mov di, ReadTries
.try:
        ; Extensions present? Then read by LBA, else by the entry's CHS start.
        mov ah, 0x41
        mov bx, 0x55AA
        mov dl, [BootDrive]
        int 0x13
        jc .chs
        cmp bx, 0xAA55
        jne .chs
        test cl, 1                      ; packet interface supported
        jz .chs

        mov si, Packet
        mov word [si], 16               ; packet size, reserved byte 0
        mov word [si + 2], 1            ; one sector
        mov word [si + 4], LoadAddress  ; buffer offset
        mov word [si + 6], 0            ; buffer segment
        mov ax, [bp + 8]
        mov [si + 8], ax
        mov ax, [bp + 10]
        mov [si + 10], ax
        xor ax, ax
        mov [si + 12], ax
        mov [si + 14], ax
        mov ah, 0x42
        mov dl, [BootDrive]
        int 0x13
        jnc .loaded
        jmp .retry

.chs:
        mov ax, 0x0201                  ; read one sector
        mov bx, LoadAddress
        mov dh, [bp + 1]                ; head
        mov cx, [bp + 2]                ; CL = sector | cylinder bits 8..9, CH = cylinder
        mov dl, [BootDrive]
        int 0x13
        jnc .loaded

.retry:
        xor ah, ah                      ; reset the drive before trying again
        mov dl, [BootDrive]
        int 0x13
        dec di
        jnz .try
        mov bx, 1
        jmp showMessage

.loaded:
        cmp word [LoadAddress + 510], 0xAA55
        je .start
        mov bx, 2
        jmp showMessage
.start:
        mov si, bp                      ; DS:SI = the entry we started
        mov dl, [BootDrive]
        jmp 0:LoadAddress

; BX = message number 0..2; its offset byte tells where the text starts.
showMessage:
        mov al, [messageOffsets + bx]
        xor ah, ah
        add ax, MessageBase
        mov si, ax
.put:
        lodsb
        test al, al
        jz halt
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        jmp .put

halt:
        hlt
        jmp halt

        ; The messages live in the second half of the sector: their offsets
        ; are single bytes counted from sector byte 256.
        times 256 - ($ - start) db 0
messageInvalid:
        db "Ongeldige partitietabel", 0
messageLoad:
        db "Fout bij laden van het systeem", 0
messageSignature:
        db "Geen systeem op de partitie", 0

        ; Bytes 400..436 stay zero; this fails to assemble if we ever grow past.
        times 400 - ($ - start) db 0
        times 437 - ($ - start) db 0
messageOffsets:
        db messageInvalid - MessageBase
        db messageLoad - MessageBase
        db messageSignature - MessageBase
diskSignature:
        ; The repair writes a random one of the stick's own: two repaired
        ; sticks must not share a disk identifier.
        dd 0
        dw 0
partitionTable:
        ; Entry 1: active FAT32 from sector 63; the repair fills in its size.
        db 0x80, 0x01, 0x01, 0x00, 0x0B, 0xFE, 0xFF, 0xFF
        dd 63
        dd 0
        times 3 * 16 db 0
        dw 0xAA55
