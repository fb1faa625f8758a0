// The library's process-wide state: every exported variable is defined here, once.
//
// All of them are zero-initialised at load and nothing here runs code; set-up, the frame entry and
// tear-down are the only writers (see their files). No variable is locked or atomic: the host calls
// the entry points one at a time, and values reach worker threads because they are written before
// the threads are created.
#include "nuvrel.h"

pthread_t t[4];
int thread_index[4];

int* gMapxx_L;
int* gMapyy_L;
int* gMapxx_R;
int* gMapyy_R;

int* lmap_yx;
int* lmap_yy;
int* rmap_yx;
int* rmap_yy;

unsigned char* img_l;
unsigned char* img_r;

unsigned char* gSrc_L;
unsigned char* gDst_L;
unsigned char* gSrc_R;
unsigned char* gDst_R;

void* gDst;

int width;
int height;
