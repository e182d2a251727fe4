// The server's procedure registry: procedures written in code, each with its declared
// parameters (name, direction, type), the result set it may return (its columns and the query
// that makes its rows) and the function that carries it out. The catalog lists them
// (SYSROUTINES with the number of result sets, SYSPARMS), so that the driver's SQLProcedures
// and SQLProcedureColumns report them.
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
  int resultSets = 0;  // 0, or 1 with the two fields below
  // The columns of the result set, as the describe after the call gives them.
  std::vector<Described> resultColumns;
  // The SQLite query that makes the result set's rows once the procedure has run: its markers
  // ?1, ?2, ... take the parameter values in order as the procedure left them; "{CATALOG}"
  // stands for the schema of the catalog tables.
  std::string resultQuery;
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
