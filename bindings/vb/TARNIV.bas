' SPDX-License-Identifier: MIT
Attribute VB_Name = "TARNIV"
' Declarations of the TARNIV library (TARNIV.dll) for Visual Basic 6 and VBA,
' from tarniv.h. Put TARNIV.dll next to the program (or on the PATH).
'
' Byte buffers are passed ByRef as their first element: MEM_read_bin(h, 0, 16, buffer(0)),
' with the array dimensioned to the size the call needs (255 bytes for a reply).
' Text outputs are ByVal Strings made long enough beforehand: reply = String$(512, vbNullChar);
' the text ends at the first vbNullChar. A handle is a Long on 32-bit and 64-bit alike.
'
' CT_version and DEScrypt use the C convention (the caller cleans up), which 32-bit Visual
' Basic cannot call; they are declared for 64-bit VBA only, where there is one convention.
' On 32-bit: ICC_tsi_api with the command 80 19 00 00 00 identifies the reader, and
' SingleDES with mode 1 over one 8-byte block gives what DEScrypt gives.
Option Explicit

Public Const TARNIV_SW_OK As Long = &H9000&             ' success
Public Const TARNIV_SW_FAILED As Long = &HFFFF&         ' bad handle, link failure, caught fault
Public Const TARNIV_SW_NO_ANSWER As Long = &H6FF0&      ' unexpected answer / not offered for the card
Public Const TARNIV_SW_UNKNOWN_CARD As Long = &H6F00&   ' card type not recognised
Public Const TARNIV_SW_WRONG_LENGTH As Long = &H6700&   ' input too long for the call
Public Const TARNIV_SW_BAD_PARAMETER As Long = &H6A86&  ' key code or length refused
Public Const TARNIV_SW_BAD_ADDRESS As Long = &H6B00&    ' start address out of range
Public Const TARNIV_SW_END_OF_DATA As Long = &H6282&    ' range runs past the end / short data
Public Const TARNIV_SW_WRITE_FAILED As Long = &H6581&   ' written data did not read back
Public Const TARNIV_SW_BLOCKED As Long = &H6983&        ' no attempts left

#If VBA7 Then
    ' ---- Reader link ----
    Public Declare PtrSafe Function CT_open Lib "TARNIV.dll" (ByVal portName As String, ByVal speedOrMode As Long, ByVal parity As Long) As Long
    Public Declare PtrSafe Function CT_close Lib "TARNIV.dll" (ByVal handle As Long) As Long
    Public Declare PtrSafe Function ICC_tsi_api Lib "TARNIV.dll" (ByVal handle As Long, ByVal commandLength As Long, ByRef command As Byte, ByRef replyLength As Byte, ByRef reply As Byte) As Long
    Public Declare PtrSafe Function IsKeyInsert Lib "TARNIV.dll" (ByVal portName As String) As Long
    Public Declare PtrSafe Function GetUsbOpenMode Lib "TARNIV.dll" (ByVal keyNumber As Long) As Long
    Public Declare PtrSafe Sub SetUsbOpenMode Lib "TARNIV.dll" (ByVal keyNumber As Long, ByVal mode As Long)
    ' ---- Processor cards ----
    Public Declare PtrSafe Function ICC_reset Lib "TARNIV.dll" (ByVal handle As Long, ByRef replyLength As Byte, ByRef reply As Byte) As Long
    Public Declare PtrSafe Function ICC_present Lib "TARNIV.dll" (ByVal handle As Long) As Long
    Public Declare PtrSafe Sub ICC_set_NAD Lib "TARNIV.dll" (ByVal handle As Long, ByVal nodeAddress As Long)
    Public Declare PtrSafe Function ICC_tsi_apiT0 Lib "TARNIV.dll" (ByVal handle As Long, ByVal commandLength As Long, ByRef command As Byte, ByRef replyLength As Long, ByRef reply As Byte) As Long
    Public Declare PtrSafe Function ICC_read_file Lib "TARNIV.dll" (ByVal handle As Long, ByVal offset As Long, ByVal length As Long, ByRef data As Byte) As Long
    Public Declare PtrSafe Function ICC_write_file Lib "TARNIV.dll" (ByVal handle As Long, ByVal offset As Long, ByVal length As Long, ByRef data As Byte) As Long
    ' ---- Hexadecimal text (the twins meant for Visual Basic) ----
    Public Declare PtrSafe Function CHexToBin Lib "TARNIV.dll" (ByRef bytes As Byte, ByVal hexText As String, ByVal textLength As Long) As LongPtr
    Public Declare PtrSafe Function BinToCHex Lib "TARNIV.dll" (ByVal hexText As String, ByRef bytes As Byte, ByVal count As Long) As LongPtr
    Public Declare PtrSafe Function ICC_tsi_apiVB Lib "TARNIV.dll" (ByVal handle As Long, ByVal ignored As Long, ByVal commandText As String, ByRef replyTextLength As Long, ByVal replyText As String) As Long
    Public Declare PtrSafe Function ICC_tsi_apiT0VB Lib "TARNIV.dll" (ByVal handle As Long, ByVal ignored As Long, ByVal commandText As String, ByRef replyTextLength As Long, ByVal replyText As String) As Long
    Public Declare PtrSafe Function ICC_resetVB Lib "TARNIV.dll" (ByVal handle As Long, ByRef replyTextLength As Long, ByVal replyText As String) As Long
    Public Declare PtrSafe Function SingleDESVB Lib "TARNIV.dll" (ByVal mode As Long, ByVal keyText As String, ByVal dataTextLength As Long, ByVal dataText As String, ByVal resultText As String) As Long
    Public Declare PtrSafe Function TripleDESVB Lib "TARNIV.dll" (ByVal mode As Long, ByVal keyText As String, ByVal dataTextLength As Long, ByVal dataText As String, ByVal resultText As String) As Long
    Public Declare PtrSafe Function SingleMACVB Lib "TARNIV.dll" (ByVal keyText As String, ByVal ivText As String, ByVal dataTextLength As Long, ByVal dataText As String, ByVal macText As String) As Long
    Public Declare PtrSafe Function TripleMACVB Lib "TARNIV.dll" (ByVal keyText As String, ByVal ivText As String, ByVal dataTextLength As Long, ByVal dataText As String, ByVal macText As String) As Long
    Public Declare PtrSafe Function SHA1VB Lib "TARNIV.dll" (ByVal dataText As String, ByVal ignored As Long, ByVal digestText As String) As Long
    ' ---- Memory cards ----
    Public Declare PtrSafe Function MEM_Reset Lib "TARNIV.dll" (ByVal handle As Long, ByRef length As Byte, ByRef answer As Byte) As Long
    Public Declare PtrSafe Function MEM_GetType Lib "TARNIV.dll" (ByVal handle As Long, ByRef typeCode As Byte) As Long
    Public Declare PtrSafe Function MEM_SetType Lib "TARNIV.dll" (ByVal handle As Long, ByVal typeCode As Long) As Long
    Public Declare PtrSafe Function MEM_read_bin Lib "TARNIV.dll" (ByVal handle As Long, ByVal address As Long, ByVal length As Long, ByRef buffer As Byte) As Long
    Public Declare PtrSafe Function MEM_write_bin Lib "TARNIV.dll" (ByVal handle As Long, ByVal address As Long, ByVal length As Long, ByRef data As Byte) As Long
    Public Declare PtrSafe Function MEM_read_bin_p Lib "TARNIV.dll" (ByVal handle As Long, ByVal address As Long, ByVal length As Long, ByRef buffer As Byte) As Long
    Public Declare PtrSafe Function MEM_write_bin_p Lib "TARNIV.dll" (ByVal handle As Long, ByVal address As Long, ByVal length As Long, ByRef data As Byte) As Long
    Public Declare PtrSafe Function MEM_read_bit Lib "TARNIV.dll" (ByVal handle As Long, ByVal bitAddress As Long, ByVal count As Long, ByRef bits As Byte) As Long
    Public Declare PtrSafe Function MEM_write_bit Lib "TARNIV.dll" (ByVal handle As Long, ByVal bitAddress As Long, ByVal count As Long, ByRef bits As Byte) As Long
    Public Declare PtrSafe Function MEM_erase_bit Lib "TARNIV.dll" (ByVal handle As Long, ByVal bitAddress As Long) As Long
    Public Declare PtrSafe Function MEM_verify Lib "TARNIV.dll" (ByVal handle As Long, ByVal keyCode As Long, ByRef code As Byte) As Long
    Public Declare PtrSafe Function MEM_change_pin Lib "TARNIV.dll" (ByVal handle As Long, ByVal keyCode As Long, ByRef oldCode As Byte, ByRef newCode As Byte) As Long
    Public Declare PtrSafe Function MEM_AT1608_Auth Lib "TARNIV.dll" (ByVal handle As Long, ByRef hostRandom As Byte, ByRef secretSeed As Byte) As Long
    Public Declare PtrSafe Function MEM_AT88_SetFusepin Lib "TARNIV.dll" (ByVal value As Long) As Long
    ' ---- Cryptographic utilities ----
    Public Declare PtrSafe Sub DESsubkey Lib "TARNIV.dll" (ByRef schedule As Byte, ByRef key As Byte)
    Public Declare PtrSafe Sub DESdecrypt Lib "TARNIV.dll" (ByRef schedule As Byte, ByRef outputBlock As Byte, ByRef inputBlock As Byte)
    Public Declare PtrSafe Function SingleDES Lib "TARNIV.dll" (ByVal mode As Long, ByRef key As Byte, ByVal length As Long, ByRef data As Byte, ByRef outputBlock As Byte) As Long
    Public Declare PtrSafe Function TripleDES Lib "TARNIV.dll" (ByVal mode As Long, ByRef key As Byte, ByVal length As Long, ByRef data As Byte, ByRef outputBlock As Byte) As Long
    Public Declare PtrSafe Function SingleMAC Lib "TARNIV.dll" (ByRef key As Byte, ByRef iv As Byte, ByVal length As Long, ByRef data As Byte, ByRef mac As Byte) As Long
    Public Declare PtrSafe Function TripleMAC Lib "TARNIV.dll" (ByRef key As Byte, ByRef iv As Byte, ByVal length As Long, ByRef data As Byte, ByRef mac As Byte) As Long
    Public Declare PtrSafe Sub SHA1 Lib "TARNIV.dll" (ByRef data As Byte, ByVal length As Long, ByRef digest As Byte)
    #If Win64 Then
        ' ---- the two C-convention exports (64-bit only, see above) ----
        Public Declare PtrSafe Function CT_version Lib "TARNIV.dll" (ByVal handle As Long, ByRef replyLength As Byte, ByRef reply As Byte) As Long
        Public Declare PtrSafe Sub DEScrypt Lib "TARNIV.dll" (ByRef schedule As Byte, ByRef outputBlock As Byte, ByRef inputBlock As Byte)
    #End If
#Else
    ' ---- Reader link ----
    Public Declare Function CT_open Lib "TARNIV.dll" (ByVal portName As String, ByVal speedOrMode As Long, ByVal parity As Long) As Long
    Public Declare Function CT_close Lib "TARNIV.dll" (ByVal handle As Long) As Long
    Public Declare Function ICC_tsi_api Lib "TARNIV.dll" (ByVal handle As Long, ByVal commandLength As Long, ByRef command As Byte, ByRef replyLength As Byte, ByRef reply As Byte) As Long
    Public Declare Function IsKeyInsert Lib "TARNIV.dll" (ByVal portName As String) As Long
    Public Declare Function GetUsbOpenMode Lib "TARNIV.dll" (ByVal keyNumber As Long) As Long
    Public Declare Sub SetUsbOpenMode Lib "TARNIV.dll" (ByVal keyNumber As Long, ByVal mode As Long)
    ' ---- Processor cards ----
    Public Declare Function ICC_reset Lib "TARNIV.dll" (ByVal handle As Long, ByRef replyLength As Byte, ByRef reply As Byte) As Long
    Public Declare Function ICC_present Lib "TARNIV.dll" (ByVal handle As Long) As Long
    Public Declare Sub ICC_set_NAD Lib "TARNIV.dll" (ByVal handle As Long, ByVal nodeAddress As Long)
    Public Declare Function ICC_tsi_apiT0 Lib "TARNIV.dll" (ByVal handle As Long, ByVal commandLength As Long, ByRef command As Byte, ByRef replyLength As Long, ByRef reply As Byte) As Long
    Public Declare Function ICC_read_file Lib "TARNIV.dll" (ByVal handle As Long, ByVal offset As Long, ByVal length As Long, ByRef data As Byte) As Long
    Public Declare Function ICC_write_file Lib "TARNIV.dll" (ByVal handle As Long, ByVal offset As Long, ByVal length As Long, ByRef data As Byte) As Long
    ' ---- Hexadecimal text (the twins meant for Visual Basic) ----
    Public Declare Function CHexToBin Lib "TARNIV.dll" (ByRef bytes As Byte, ByVal hexText As String, ByVal textLength As Long) As Long
    Public Declare Function BinToCHex Lib "TARNIV.dll" (ByVal hexText As String, ByRef bytes As Byte, ByVal count As Long) As Long
    Public Declare Function ICC_tsi_apiVB Lib "TARNIV.dll" (ByVal handle As Long, ByVal ignored As Long, ByVal commandText As String, ByRef replyTextLength As Long, ByVal replyText As String) As Long
    Public Declare Function ICC_tsi_apiT0VB Lib "TARNIV.dll" (ByVal handle As Long, ByVal ignored As Long, ByVal commandText As String, ByRef replyTextLength As Long, ByVal replyText As String) As Long
    Public Declare Function ICC_resetVB Lib "TARNIV.dll" (ByVal handle As Long, ByRef replyTextLength As Long, ByVal replyText As String) As Long
    Public Declare Function SingleDESVB Lib "TARNIV.dll" (ByVal mode As Long, ByVal keyText As String, ByVal dataTextLength As Long, ByVal dataText As String, ByVal resultText As String) As Long
    Public Declare Function TripleDESVB Lib "TARNIV.dll" (ByVal mode As Long, ByVal keyText As String, ByVal dataTextLength As Long, ByVal dataText As String, ByVal resultText As String) As Long
    Public Declare Function SingleMACVB Lib "TARNIV.dll" (ByVal keyText As String, ByVal ivText As String, ByVal dataTextLength As Long, ByVal dataText As String, ByVal macText As String) As Long
    Public Declare Function TripleMACVB Lib "TARNIV.dll" (ByVal keyText As String, ByVal ivText As String, ByVal dataTextLength As Long, ByVal dataText As String, ByVal macText As String) As Long
    Public Declare Function SHA1VB Lib "TARNIV.dll" (ByVal dataText As String, ByVal ignored As Long, ByVal digestText As String) As Long
    ' ---- Memory cards ----
    Public Declare Function MEM_Reset Lib "TARNIV.dll" (ByVal handle As Long, ByRef length As Byte, ByRef answer As Byte) As Long
    Public Declare Function MEM_GetType Lib "TARNIV.dll" (ByVal handle As Long, ByRef typeCode As Byte) As Long
    Public Declare Function MEM_SetType Lib "TARNIV.dll" (ByVal handle As Long, ByVal typeCode As Long) As Long
    Public Declare Function MEM_read_bin Lib "TARNIV.dll" (ByVal handle As Long, ByVal address As Long, ByVal length As Long, ByRef buffer As Byte) As Long
    Public Declare Function MEM_write_bin Lib "TARNIV.dll" (ByVal handle As Long, ByVal address As Long, ByVal length As Long, ByRef data As Byte) As Long
    Public Declare Function MEM_read_bin_p Lib "TARNIV.dll" (ByVal handle As Long, ByVal address As Long, ByVal length As Long, ByRef buffer As Byte) As Long
    Public Declare Function MEM_write_bin_p Lib "TARNIV.dll" (ByVal handle As Long, ByVal address As Long, ByVal length As Long, ByRef data As Byte) As Long
    Public Declare Function MEM_read_bit Lib "TARNIV.dll" (ByVal handle As Long, ByVal bitAddress As Long, ByVal count As Long, ByRef bits As Byte) As Long
    Public Declare Function MEM_write_bit Lib "TARNIV.dll" (ByVal handle As Long, ByVal bitAddress As Long, ByVal count As Long, ByRef bits As Byte) As Long
    Public Declare Function MEM_erase_bit Lib "TARNIV.dll" (ByVal handle As Long, ByVal bitAddress As Long) As Long
    Public Declare Function MEM_verify Lib "TARNIV.dll" (ByVal handle As Long, ByVal keyCode As Long, ByRef code As Byte) As Long
    Public Declare Function MEM_change_pin Lib "TARNIV.dll" (ByVal handle As Long, ByVal keyCode As Long, ByRef oldCode As Byte, ByRef newCode As Byte) As Long
    Public Declare Function MEM_AT1608_Auth Lib "TARNIV.dll" (ByVal handle As Long, ByRef hostRandom As Byte, ByRef secretSeed As Byte) As Long
    Public Declare Function MEM_AT88_SetFusepin Lib "TARNIV.dll" (ByVal value As Long) As Long
    ' ---- Cryptographic utilities ----
    Public Declare Sub DESsubkey Lib "TARNIV.dll" (ByRef schedule As Byte, ByRef key As Byte)
    Public Declare Sub DESdecrypt Lib "TARNIV.dll" (ByRef schedule As Byte, ByRef outputBlock As Byte, ByRef inputBlock As Byte)
    Public Declare Function SingleDES Lib "TARNIV.dll" (ByVal mode As Long, ByRef key As Byte, ByVal length As Long, ByRef data As Byte, ByRef outputBlock As Byte) As Long
    Public Declare Function TripleDES Lib "TARNIV.dll" (ByVal mode As Long, ByRef key As Byte, ByVal length As Long, ByRef data As Byte, ByRef outputBlock As Byte) As Long
    Public Declare Function SingleMAC Lib "TARNIV.dll" (ByRef key As Byte, ByRef iv As Byte, ByVal length As Long, ByRef data As Byte, ByRef mac As Byte) As Long
    Public Declare Function TripleMAC Lib "TARNIV.dll" (ByRef key As Byte, ByRef iv As Byte, ByVal length As Long, ByRef data As Byte, ByRef mac As Byte) As Long
    Public Declare Sub SHA1 Lib "TARNIV.dll" (ByRef data As Byte, ByVal length As Long, ByRef digest As Byte)
#End If
