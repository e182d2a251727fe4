// The server's procedure registry: procedures written in code, each with its declared
// parameters (name, direction, type), the number of result sets it returns and the function
// that carries it out. The catalog lists them (SYSROUTINES, SYSPARMS), so that the driver's
// SQLProcedures and SQLProcedureColumns report them.
#ifndef ZUKDATASRV_PROCEDURES_H
#define ZUKDATASRV_PROCEDURES_H

#include <functional>
#include <string>
#include <vector>

#include "column_types.h"
#include "outcome.h"
#include "values.h"

namespace zds {

struct ProcedureParam {
  std::string name;  // upper case, at most 30 characters
  char direction;    // 'P' input, 'O' output, 'B' input and output
  ColumnType type;
};

struct Procedure {
  std::string owner;  // upper case, at most 8 characters
  std::string name;   // upper case, at most 18 characters
  std::string remarks;
  std::vector<ProcedureParam> params;
  int resultSets = 0;
  // Carries the procedure out on its parameter values (one per parameter, in order): reads
  // the input ones and sets the output ones.
  std::function<Outcome(std::vector<Value>& values)> run;
};

// The registered procedures, in the order they were registered.
const std::vector<Procedure>& Procedures();

// A registered procedure by owner and name (upper case); null when there is none.
const Procedure* FindProcedure(const std::string& owner, const std::string& name);

}  // namespace zds

#endif
