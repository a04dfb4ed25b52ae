#pragma once
// Sub-commands of the quaver command. Each takes the arguments after its own
// name and returns the process exit status.
int run_info(int argc, char** argv);
int run_decode(int argc, char** argv);
int run_play(int argc, char** argv);
int run_pcm(int argc, char** argv);
int run_player(int argc, char** argv);
int run_decoder(int argc, char** argv);
