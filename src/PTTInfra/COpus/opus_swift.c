/*
 * Each function here passes a single request to a libopus encoder or decoder and hands the
 * library's result code back unchanged, so a refused value shows up only in that return.
 */
#include "PTTInfra/COpus/opus_swift.h"

/* The OPUS_SET_* macros check their argument's type and expand to the request
 * code followed by it. */

int opus_encoder_set_bitrate(OpusEncoder *encoder, opus_int32 bitrate) {
    return opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
}

int opus_encoder_set_complexity(OpusEncoder *encoder, opus_int32 complexity) {
    return opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
}

int opus_encoder_set_signal(OpusEncoder *encoder, opus_int32 signal_type) {
    return opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(signal_type));
}

int opus_encoder_set_dtx(OpusEncoder *encoder, opus_int32 flag) {
    return opus_encoder_ctl(encoder, OPUS_SET_DTX(flag));
}

int opus_encoder_set_inband_fec(OpusEncoder *encoder, opus_int32 flag) {
    return opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(flag));
}

/* libopus accepts 0 to 100 here and answers OPUS_BAD_ARG otherwise. In-band FEC adds nothing while
   this is 0, so the two settings belong together. */
int opus_encoder_set_packet_loss_perc(OpusEncoder *encoder, opus_int32 percent) {
    return opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(percent));
}

int opus_encoder_reset_state(OpusEncoder *encoder) {
    return opus_encoder_ctl(encoder, OPUS_RESET_STATE);
}

int opus_decoder_reset_state(OpusDecoder *decoder) {
    return opus_decoder_ctl(decoder, OPUS_RESET_STATE);
}
