#ifndef PTT_COPUS_OPUS_SWIFT_H
#define PTT_COPUS_OPUS_SWIFT_H

/* Fixed-signature forms of the libopus control calls the codec wrapper needs.
 * The library's own control entry points take a variable argument list, whose
 * argument types the compiler cannot check; each function here forwards one
 * request with an argument of the right type and returns the library's result
 * code (OPUS_OK or a negative error). */

#include <opus.h>

#ifdef __cplusplus
extern "C" {
#endif

int opus_encoder_set_bitrate(OpusEncoder *encoder, opus_int32 bitrate);
int opus_encoder_set_complexity(OpusEncoder *encoder, opus_int32 complexity);
int opus_encoder_set_signal(OpusEncoder *encoder, opus_int32 signal_type);
int opus_encoder_set_dtx(OpusEncoder *encoder, opus_int32 flag);
int opus_encoder_set_inband_fec(OpusEncoder *encoder, opus_int32 flag);
int opus_encoder_set_packet_loss_perc(OpusEncoder *encoder, opus_int32 percent);
int opus_encoder_reset_state(OpusEncoder *encoder);
int opus_decoder_reset_state(OpusDecoder *decoder);

#ifdef __cplusplus
}
#endif

#endif
