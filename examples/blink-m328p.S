; Blinks the LED on PB5 (pin 13 of an Arduino Uno) of an ATmega328P at 16 MHz:
; about half a second on, half a second off.
        .equ DDRB, 0x04
        .equ PINB, 0x03
        .org 0
        sbi DDRB, 5          ; PB5 is an output
loop:   sbi PINB, 5          ; writing 1 to PINB5 toggles PB5
        ldi r18, 32          ; 32 x 65536 x 4 cycles = 0.52 s
outer:  ldi r24, 0
        ldi r25, 0
inner:  sbiw r24, 1
        brne inner
        dec r18
        brne outer
        rjmp loop
