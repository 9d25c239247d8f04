/*
 * The DOS services the program calls, as plain numbers: the function numbers go in AH of an
 * interrupt 21h. dos.cpp and the processor check in entry.S (through the C preprocessor) read
 * this one definition.
 */
#ifndef VEXO_DOS_FUNCTIONS_H
#define VEXO_DOS_FUNCTIONS_H

#define DOS_INTERRUPT 0x21

#define DOS_DISPLAY_CHAR 0x02
#define DOS_DISPLAY_STRING 0x09 /* DS:DX, ended by '$' */
#define DOS_SET_VECTOR 0x25
#define DOS_GET_VECTOR 0x35
#define DOS_OPEN 0x3D
#define DOS_CLOSE 0x3E
#define DOS_READ 0x3F
#define DOS_EXIT 0x4C /* return code in AL */

#endif
