// The payload's input span for the driver's test: a stream made by the xz
// tool and its size word, as the image lays them out, at an odd address.
    .section .rodata.test_payload, "a"
    .byte 0
    .global payload_stream, payload_input_end
payload_stream:
    .incbin STREAM_FILE
    .byte (STREAM_SIZE) & 0xFF, ((STREAM_SIZE) >> 8) & 0xFF
    .byte ((STREAM_SIZE) >> 16) & 0xFF, ((STREAM_SIZE) >> 24) & 0xFF
payload_input_end:
    .section .note.GNU-stack, "", %progbits
