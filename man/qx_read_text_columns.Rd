\name{qx_read_text_columns}
\alias{qx_read_text_columns}
\title{Read Selected Words of Every Line of a Text File}
\description{Reads chosen whitespace-separated words (columns) of each line of a text file,
without making a matrix file.}
\usage{
qx_read_text_columns(file, columns)
}
\arguments{
  \item{file}{the text file.}
  \item{columns}{the word numbers to read, from 1, in the order wanted; repeats allowed.}
}
\value{A character matrix with one row per line of the file and one column per requested word. A
line with fewer words repeats its last word; an empty line gives empty texts.}
\examples{
f <- tempfile(fileext = ".txt")
writeLines(c("id x y", "a 1 2", "b 3 4"), f)
qx_read_text_columns(f, c(1, 3))
}
