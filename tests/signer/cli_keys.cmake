# Runs `nfse chave` and `nfse dv` and compares exit code, stdout and stderr (the terminal gets UTF-8).
function(expect code out err)
  execute_process(COMMAND ${NFSE} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT rc STREQUAL code OR NOT stdout STREQUAL out OR NOT stderr STREQUAL err)
    message(SEND_ERROR "nfse ${ARGN}\n  exit ${rc}, expected ${code}\n  stdout [${stdout}], expected [${out}]\n"
                       "  stderr [${stderr}], expected [${err}]")
  endif()
endfunction()
function(expect_exit code)
  execute_process(COMMAND ${NFSE} ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc STREQUAL code)
    message(SEND_ERROR "nfse ${ARGN}\n  exit ${rc}, expected ${code}")
  endif()
endfunction()

expect(0 "35161258716523000119550000000439901870176068\n" ""
       chave v200 35 1612 58716523000119 55 000 000043990 1 87017606 --dv)
expect(0 "3516125871652300011955000000043990187017606\n" ""
       chave v110 35 1612 58716523000119 55 000 000043990 187017606)
expect(1 "" "-5 ERRO: UF Inválida!\n" chave v110 95 1612 58716523000119 55 000 000043990 187017606)
expect(1 "" "-8  ERRO: Série de Documento Fiscal Inválido!\n"
       chave v200 35 1612 58716523000119 55 1234 000043990 1 87017606)
expect(1 "" "-1 ERRO: Erro durante o processo de geração da chave de acesso. Verifique: Caractere 'B' inválido na posição 22 da chave\n"
       chave v110 35 1612 58716523000119 2B 000 000043990 187017606 --dv)
# Text reaches the library as Windows-1252 and comes back as UTF-8 inside the key.
expect(0 "351612ã5871652300011955000000043990187017606\n" ""
       chave v200 35 1612 ã58716523000119 55 000 000043990 1 87017606)
expect(0 "6\n" "" dv 123)
expect(1 "" "nfse dv: the key may hold decimal digits only\n" dv 12a)
expect_exit(2 chave v110 35 1612 58716523000119 55 000 000043990)
# A character Windows-1252 lacks is refused, not sent on as "?".
expect_exit(1 chave v110 35 1612 58716523000119→ 55 000 000043990 187017606)
